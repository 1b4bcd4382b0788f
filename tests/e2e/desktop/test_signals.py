"""Ending the program from outside: SIGTERM, SIGINT and SIGHUP, while the
camera box is up and while the window is, end it with exit code 0 and take
the box with it; SIGKILL takes the box's process with it too. The same for
zenity's box under weston. Losing the display (the X server or the Wayland
compositor ending) ends it with exit code 0."""

import os
import signal
import sys
import time

from e2e_session import Session, arguments, wait_until
from test_wayland import drawn_by_clients

CAMERAS = "Camera,320x240,30,6496c8"
CAPTION = "このデバイスを使用しますか？"
SIGNALS = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]


def ended_with_zero(session, what):
    started = time.monotonic()
    code = session.wait_exit(timeout=10)
    assert code == 0, f"{what}: exit code {code}\n{session.program_output()}"
    return time.monotonic() - started


def box_gone(session, box):
    return session.xdotool("getwindowname", box, check=False) == ""


def on_x11(args):
    with Session(args, cameras=CAMERAS) as session:
        for number in SIGNALS:
            name = signal.Signals(number).name
            session.start_program()
            box = session.wait_box(CAPTION)
            os.kill(session.program.pid, number)
            took = ended_with_zero(session, f"{name} with the box up")
            assert box_gone(session, box), f"{name}: the box is still on the screen"
            session.assert_nothing_left()
            print(f"{name} with the box up: exit 0 after {took:.2f} s, box gone, nothing left")

            session.start_program()
            session.answer_box(session.wait_box(CAPTION), "Return")
            session.main_window()
            os.kill(session.program.pid, number)
            took = ended_with_zero(session, f"{name} with the window up")
            session.assert_nothing_left()
            print(f"{name} with the window up: exit 0 after {took:.2f} s, nothing left")

        session.start_program()
        box = session.wait_box(CAPTION)
        os.kill(session.program.pid, signal.SIGKILL)
        session.wait_exit(timeout=10)
        wait_until("the box's process to end", lambda: not session.running_in_group(), 5)
        wait_until("the box to leave the screen", lambda: box_gone(session, box), 5)
        print("SIGKILL with the box up: the box's process ended with the program, box gone")

    for moment in ("the box", "the window"):
        with Session(args, cameras=CAMERAS) as session:
            session.start_program()
            box = session.wait_box(CAPTION)
            if moment == "the window":
                session.answer_box(box, "Return")
                session.main_window()
            xvfb = session.processes[0]
            os.killpg(xvfb.pid, signal.SIGKILL)
            took = ended_with_zero(session, f"the X server gone with {moment} up")
            session.assert_nothing_left()
            said = session.program_output().strip().splitlines()
            print(f"X server killed with {moment} up: exit 0 after {took:.2f} s, nothing left: {said[-1:]}")


def zenity_up(session):
    if session.program.poll() is not None:
        raise AssertionError(f"lumenwick exited early:\n{session.program_output()}")
    return "zenity" in session.program_children()


def on_wayland(args):
    with Session(args, cameras=CAMERAS, wayland=True) as session:
        session.start_program()
        wait_until("zenity's box", lambda: zenity_up(session), 20)
        os.kill(session.program.pid, signal.SIGTERM)
        took = ended_with_zero(session, "SIGTERM with zenity's box up")
        session.assert_nothing_left()
        print(f"Wayland, SIGTERM with zenity's box up: exit 0 after {took:.2f} s, nothing left")

        session.start_program()
        wait_until("zenity's box", lambda: zenity_up(session), 20)
        os.kill(session.program.pid, signal.SIGKILL)
        session.wait_exit(timeout=10)
        wait_until("zenity to end", lambda: not session.running_in_group(), 5)
        print("Wayland, SIGKILL with zenity's box up: zenity ended with the program")

        empty = drawn_by_clients(session.screenshot())
        session.start_program()
        wait_until("zenity's box on the output", lambda: zenity_up(session)
                   and drawn_by_clients(session.screenshot()) > empty + 1000, 20, interval=0.2)
        # GTK maps the box before its first frame takes the keyboard.
        time.sleep(0.5)
        session.xdotool("key", "Return")
        wait_until("zenity's box answered", lambda: not zenity_up(session), 10)
        time.sleep(1)
        weston = next(p for p in session.processes if p.args[0] == "weston")
        os.killpg(weston.pid, signal.SIGKILL)
        took = ended_with_zero(session, "the compositor gone")
        session.assert_nothing_left()
        print(f"Wayland compositor killed: exit 0 after {took:.2f} s, nothing left")


def main():
    args = arguments()
    on_x11(args)
    on_wayland(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
