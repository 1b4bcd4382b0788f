"""Whatever the sound server does, the program starts at once and ends at
once:
- the server held still (SIGSTOP, as a hung server or a suspended container
  is) before the start: the box and the window come as promptly as with a
  healthy server, and the bars once the server is let go;
- no server at the start: the same, and the bars once one is started;
- the server held still while the bars follow a tone: Esc, the window
  manager's close, SIGTERM, SIGINT and SIGHUP each end the program with exit
  code 0 within 1 s, and nothing is left;
- the server held still and then let go: the bars follow the tone again;
- the server gone, or a new one held still while it starts: Esc and SIGTERM
  end it within 1 s as well."""

import os
import signal
import sys
import time

from e2e_session import USE_DEVICE, Session, arguments, check_bars, grey_of, wait_until

RGB = (200, 100, 50)
BAND = 2
# What a healthy start takes here is far less; a start that waits on the
# server takes 30 s or more.
PROMPT_SECONDS = 5
# The close paths' bound: what the program is given to end.
END_BOUND = 1.0
CAMERAS = "Camera,320x240,30,c86432"


def play(session):
    """The tone, long enough for the whole run."""
    session.play_tone(seconds=240)


def pulse(session):
    return next(p for p in session.processes if p.args[0] == "pulseaudio" and p.poll() is None)


def hold(session):
    os.killpg(pulse(session).pid, signal.SIGSTOP)


def let_go(session):
    os.killpg(pulse(session).pid, signal.SIGCONT)


def band_lit(session, window, grey):
    problems, _ = check_bars(session.client_shot(window), grey, {BAND}, min_height=100)
    return not problems


def wait_for_band(session, window, grey, what, timeout=15):
    began = time.monotonic()
    wait_until(f"band {BAND} lit {what}", lambda: band_lit(session, window, grey), timeout)
    return time.monotonic() - began


def start_to_window(session):
    """Seconds from the start to the box, and from Yes to the window."""
    began = time.monotonic()
    session.start_program()
    box = session.wait_box(USE_DEVICE, timeout=PROMPT_SECONDS)
    to_box = time.monotonic() - began
    answered = time.monotonic()
    session.answer_box(box, "Return")
    window = session.main_window(timeout=PROMPT_SECONDS)
    return window, to_box, time.monotonic() - answered


def end_within_bound(session, what, end):
    began = time.monotonic()
    end()
    code = session.wait_exit(timeout=10)
    took = time.monotonic() - began
    assert code == 0, f"{what}: exit code {code}"
    assert took < END_BOUND, f"{what}: the program took {took:.2f} s to end"
    session.assert_nothing_left()
    return took


def close_paths(session, window):
    pid = session.program.pid
    return {
        "Esc": lambda: session.press("Escape", window=window),
        "the window manager's close (Alt+F4)": lambda: session.press("alt+F4", window=window),
        "SIGTERM": lambda: os.kill(pid, signal.SIGTERM),
        "SIGINT": lambda: os.kill(pid, signal.SIGINT),
        "SIGHUP": lambda: os.kill(pid, signal.SIGHUP),
    }


def main():
    args = arguments()
    grey = grey_of(*RGB)
    with Session(args, cameras=CAMERAS) as session:
        play(session)
        healthy, to_box, to_window = start_to_window(session)
        seconds = wait_for_band(session, healthy, grey, "with a healthy server")
        print(f"healthy server: box {to_box:.2f} s after the start, window {to_window:.2f} s after Yes, "
              f"bars {seconds:.1f} s later")
        session.quit_cleanly("Esc with a healthy server")

        # Held still before the start.
        hold(session)
        window, to_box, to_window = start_to_window(session)
        time.sleep(1)
        assert not band_lit(session, window, grey), "bars with the server held still"
        let_go(session)
        seconds = wait_for_band(session, window, grey, "once the server was let go")
        print(f"server held still at the start: box {to_box:.2f} s after the start, window {to_window:.2f} s "
              f"after Yes; bars {seconds:.1f} s after it was let go")

        # Held still mid-run, then let go: the bars follow the tone again.
        hold(session)
        time.sleep(1.5)
        let_go(session)
        session.stop_tone()
        wait_until("the bars to fall once the tone stopped", lambda: not band_lit(session, window, grey), 10)
        play(session)
        seconds = wait_for_band(session, window, grey, "after the server was held still for 1.5 s")
        print(f"server held still mid-run for 1.5 s and let go: bars follow the tone {seconds:.1f} s later")
        session.quit_cleanly("Esc after the server was let go")

        # Held still mid-run: every way to end, each within the bound.
        for what in close_paths(session, None):
            window, _, _ = start_to_window(session)
            wait_for_band(session, window, grey, "before the server is held")
            hold(session)
            try:
                time.sleep(0.5)
                took = end_within_bound(session, f"{what} with the server held still",
                                        close_paths(session, window)[what])
            finally:
                let_go(session)
            print(f"server held still mid-run, {what}: exit 0 after {took:.2f} s, nothing left")

        # Gone, and a new one held still while it starts.
        for state in ("gone", "restarting, held still"):
            for what in ("Esc", "SIGTERM"):
                window, _, _ = start_to_window(session)
                wait_for_band(session, window, grey, "before the server goes")
                session.stop_sound()
                if state != "gone":
                    session.start_sound()
                    hold(session)
                try:
                    time.sleep(1.5)
                    took = end_within_bound(session, f"{what} with the server {state}",
                                            close_paths(session, window)[what])
                finally:
                    if state != "gone":
                        let_go(session)
                print(f"server {state}, {what}: exit 0 after {took:.2f} s, nothing left")
                if state == "gone":
                    session.start_sound()
                play(session)  # the last one ended with its server

        # No server at the start, then one.
        session.stop_tone()
        session.stop_sound()
        window, to_box, to_window = start_to_window(session)
        time.sleep(1)
        session.start_sound()
        play(session)
        seconds = wait_for_band(session, window, grey, "once a server was started")
        print(f"no server at the start: box {to_box:.2f} s after the start, window {to_window:.2f} s after Yes; "
              f"bars {seconds:.1f} s after a server answered")
        session.quit_cleanly("Esc after the server came")
    return 0


if __name__ == "__main__":
    sys.exit(main())
