"""Faults while running: a camera that goes away, or whose stream fails with
an error, keeps its last frame on screen; the sound server going away leaves
the bars as last drawn, and the window is still painted at any size; a
camera whose only format no installed element decodes (raw Bayer) leaves
the picture black. The program never crashes and still ends with exit code
0 on Esc."""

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


def camera_then_sound_lost(session, grey, loss):
    """The camera shows through band 2, is lost (`loss` says how), and then
    the sound server goes too: each time the bars keep the last frame."""
    window = session.start_accepting_camera()
    wait_until("the camera through band 2", lambda: band2_lit(session, window, grey), 15)
    time.sleep(3)
    assert band2_lit(session, window, grey), f"camera {loss}: " + explain(session, window, grey)
    print(f"camera {loss}: the last frame stays in the bars")

    kill_sound_server(session)
    # Silence would take the bars down within 2.5 s; they stay instead.
    time.sleep(4)
    assert band2_lit(session, window, grey), "sound server gone: " + explain(session, window, grey)
    return window


def lost_camera_then_lost_sound(args):
    grey = grey_of(*RGB)
    # 45 frames at 30 fps: the camera is gone after a second and a half.
    with Session(args, cameras="Camera,320x240,30,c86432,frames=45") as session:
        camera_then_sound_lost(session, grey, "gone")
        print("sound server gone: the bars stay as last drawn")
        session.quit_cleanly("lost camera and sound")


def kill_sound_server(session):
    pulse = next(p for p in session.processes if p.args[0] == "pulseaudio")
    os.killpg(pulse.pid, signal.SIGKILL)
    pulse.wait(timeout=5)


def failing_camera_then_lost_sound(args):
    grey = grey_of(*RGB)
    # The stream fails with an error after 45 frames, a second and a half in.
    with Session(args, cameras="Camera,320x240,30,c86432,error=45") as session:
        window = camera_then_sound_lost(session, grey, "failed")

        # Still painted after both losses: at 640x480 the same bars, twice as large.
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
        print("sound server gone too: the bars stay as last drawn and are painted at 640x480")
        session.quit_cleanly("failed camera and lost sound")


def unconnectable_camera(args):
    with Session(args, cameras="Bayer Camera,320x240,30,c86432,modes=BAYER:320x240@30") as session:
        window = session.start_accepting_camera()
        time.sleep(3)
        shot = session.client_shot(window)
        lit = [(x, y) for y in range(shot.height) for x in range(shot.width) if shot.pixel(x, y) != (0, 0, 0)]
        assert not lit, f"the picture of a Bayer-only camera is lit at {len(lit)} pixels, e.g. {[(x, y, shot.pixel(x, y)) for x, y in lit[:8]]}"
        print("Bayer-only camera: no crash, the picture stays black")
        session.quit_cleanly("Bayer-only camera")


if __name__ == "__main__":
    sys.exit(run_cases(unconnectable_camera, lost_camera_then_lost_sound, failing_camera_then_lost_sound))
