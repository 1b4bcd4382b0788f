"""Ending the program from outside: SIGTERM, SIGINT and SIGHUP, while the
camera box is up and while the window is, end it with exit code 0 and take
the box with it; SIGKILL takes the box's process with it too. The same for
zenity's box under weston. Losing the display (the X server or the Wayland
compositor ending) ends it with exit code 0, also when another server takes
the display's number at once."""

import os
import signal
import socket
import sys
import time

from e2e_session import USE_DEVICE, Session, run_cases, wait_until
from test_wayland import drawn_by_clients

CAMERAS = "Camera,320x240,30,6496c8"
SIGNALS = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]


def ended_with_zero(session, what):
    started = time.monotonic()
    code = session.wait_exit(timeout=10)
    assert code == 0, f"{what}: exit code {code}\n{session.program_output()}"
    return time.monotonic() - started


def box_gone(session, box):
    return session.window_name(box) == ""


def take_over_display(display):
    """The display's lock and sockets held by listeners that never answer, as
    another server taking the number would: whatever connects there waits.
    None when another server has already taken it (tests run side by side)."""
    number = display.lstrip(":").split(".")[0]
    lock = f"/tmp/.X{number}-lock"
    path = f"/tmp/.X11-unix/X{number}"
    try:
        with open(lock) as current:
            os.kill(int(current.read().strip()), 0)
        return None  # a live server's
    except (OSError, ValueError):
        pass
    # The dead server's lock names a dead process; ours keeps other servers off.
    with open(lock + ".new", "w") as held:
        held.write(f"{os.getpid():10d}\n")
    os.replace(lock + ".new", lock)
    listeners = []
    try:
        for name in ("\0" + path, path):
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listeners.append(listener)
            if name == path and os.path.exists(path):
                os.unlink(path)  # the dead server's; the abstract name was free
            listener.bind(name)
            listener.listen(16)
    except OSError:
        release_display(listeners, lock, path)
        return None
    return listeners, lock, path


def release_display(listeners, lock, path):
    for listener in listeners:
        listener.close()
    if len(listeners) == 2 and os.path.exists(path):
        os.unlink(path)
    try:
        with open(lock) as current:
            ours = int(current.read().strip()) == os.getpid()
    except (OSError, ValueError):
        ours = False
    if ours:
        os.unlink(lock)


def on_x11(args):
    with Session(args, cameras=CAMERAS) as session:
        for number in SIGNALS:
            name = signal.Signals(number).name
            session.start_program()
            box = session.wait_box(USE_DEVICE)
            os.kill(session.program.pid, number)
            took = ended_with_zero(session, f"{name} with the box up")
            assert box_gone(session, box), f"{name}: the box is still on the screen"
            session.assert_nothing_left()
            print(f"{name} with the box up: exit 0 after {took:.2f} s, box gone, nothing left")

            session.start_program()
            session.answer_box(session.wait_box(USE_DEVICE), "Return")
            session.main_window()
            os.kill(session.program.pid, number)
            took = ended_with_zero(session, f"{name} with the window up")
            session.assert_nothing_left()
            print(f"{name} with the window up: exit 0 after {took:.2f} s, nothing left")

        session.start_program()
        box = session.wait_box(USE_DEVICE)
        os.kill(session.program.pid, signal.SIGKILL)
        session.wait_exit(timeout=10)
        wait_until("the box's process to end", lambda: not session.running_in_group(), 5)
        wait_until("the box to leave the screen", lambda: box_gone(session, box), 5)
        print("SIGKILL with the box up: the box's process ended with the program, box gone")

    # The box's own process loses the server first; the number taken over
    # by another server must not get the box shown again there.
    for moment, taken_over in (("the box", False), ("the window", False), ("the box", True)):
        with Session(args, cameras=CAMERAS) as session:
            session.start_program()
            box = session.wait_box(USE_DEVICE)
            if moment == "the window":
                session.answer_box(box, "Return")
                session.main_window()
            xvfb = session.display_server
            os.killpg(xvfb.pid, signal.SIGKILL)
            held = None
            if taken_over:
                xvfb.wait(timeout=10)
                held = take_over_display(session.env["DISPLAY"])
            try:
                took = ended_with_zero(session, f"the X server gone with {moment} up, taken over: {taken_over}")
                # The program may end before its box's process, which is then
                # init's to reap (not done in every sandbox: it counts only if live).
                wait_until("the box's process to end", lambda: not session.running_in_group(), 5)
            finally:
                if held is not None:
                    release_display(*held)
            said = session.program_output().strip().splitlines()
            assert said[-1:] == ["lumenwick: the connection to the display was lost"], said
            how = "" if not taken_over else ", its number taken over" if held else ", its number taken by another server"
            print(f"X server killed with {moment} up{how}: exit 0 after {took:.2f} s, nothing left: {said[-1:]}")


def zenity_up(session):
    session.assert_running()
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


if __name__ == "__main__":
    sys.exit(run_cases(on_x11, on_wayland))
