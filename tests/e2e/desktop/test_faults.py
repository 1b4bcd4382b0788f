"""Faults while running: the sound server going away leaves the bars as
last drawn, and the window is still painted at any size. The program never
crashes and still ends with exit code 0 on Esc. (A camera that is lost
while running: test_camera_faults.py; cameras that cannot be shown or that
list hostile modes: test_hostile_cameras.py.)"""

import os
import signal
import sys
import time

from e2e_session import Session, run_cases, check_bars, grey_of, wait_until

RGB = (200, 100, 50)


def band2_lit(session, window, grey):
    problems, heights = check_bars(session.client_shot(window), grey, {2}, min_height=100)
    return heights if not problems else None


def explain(session, window, grey):
    problems, _ = check_bars(session.client_shot(window), grey, {2}, min_height=100)
    return "; ".join(problems[:8])


def kill_sound_server(session):
    pulse = next(p for p in session.processes if p.args[0] == "pulseaudio")
    os.killpg(pulse.pid, signal.SIGKILL)
    pulse.wait(timeout=5)


def lost_sound(args):
    grey = grey_of(*RGB)
    with Session(args, cameras="Camera,320x240,30,c86432") as session:
        window = session.start_accepting_camera()
        wait_until("the camera through band 2", lambda: band2_lit(session, window, grey), 15)

        kill_sound_server(session)
        # Silence would take the bars down within 2.5 s; they stay instead.
        time.sleep(4)
        assert band2_lit(session, window, grey), "sound server gone: " + explain(session, window, grey)
        print("sound server gone: the bars stay as last drawn")

        # Still painted: at 640x480 the same bars, twice as large.
        session.xdotool("windowsize", window, "640", "480")
        wait_until("the 640x480 client area", lambda: session.geometry(window)[2:] == (640, 480), 10)

        def enlarged_bars():
            return check_bars(session.client_shot(window), grey, {2}, scale_x=2.0, scale_y=2.0, min_height=100)

        def enlarged():
            problems, heights = enlarged_bars()
            return heights if not problems else None
        try:
            wait_until("the bars painted at 640x480", enlarged, 10)
        except AssertionError as error:
            raise AssertionError(f"{error}: {'; '.join(enlarged_bars()[0][:8])}")
        print("sound server gone: the bars stay as last drawn and are painted at 640x480")
        session.quit_cleanly("lost sound")


if __name__ == "__main__":
    sys.exit(run_cases(lost_sound))
