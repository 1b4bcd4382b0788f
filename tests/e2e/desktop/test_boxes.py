"""The camera boxes can be read, and a camera's name is only ever text:
- under LANG=C, SDL's X box shows a name outside ASCII exactly as under a
  UTF-8 locale (it once drew an empty text there);
- a name of 255 bytes makes no box wider than the screen (the box wraps
  it), SDL's on X11 or zenity's on Wayland;
- on Wayland, zenity gets the name inside its --text= argument: a name
  "--gtk-module=PROBE" is shown and loads nothing (the probe library, which
  leaves a mark when loaded, does so when zenity is really given that
  option), and a name "--display=:77" does not take the box down."""

import os
import signal
import subprocess
import sys
import time

from e2e_session import SCREEN_WIDTH, USE_DEVICE, Session, arguments, wait_until
from e2e_session import WESTON_BACKGROUND
from test_wayland import drawn_by_clients, park_pointer

NON_ASCII = "Caméra ünïcode 日本語カメラ"
LONG = "Wide camera " + "W" * 243  # 255 bytes


def camera(name):
    return f"{name},320x240,30,c86432"


def box_pixels(session, env_update, name):
    """The box of one camera under an environment; its geometry and pixels."""
    saved = dict(session.env)
    session.env.update(env_update)
    for unset in ("LC_ALL", "LC_CTYPE", "LC_MESSAGES"):
        session.env.pop(unset, None)
    session.env["LUMENWICK_VCAM_DEVICES"] = camera(name)
    try:
        session.start_program()
        box = session.wait_box(USE_DEVICE)
        time.sleep(0.5)  # drawn
        area = session.geometry(box)
        shot = session.screenshot(area)
        os.kill(session.program.pid, signal.SIGTERM)
        assert session.wait_exit(timeout=10) == 0
        return area, shot
    finally:
        session.env.clear()
        session.env.update(saved)


def on_x11(args):
    with Session(args) as session:
        _, in_c = box_pixels(session, {"LANG": "C"}, NON_ASCII)
        _, in_utf8 = box_pixels(session, {"LANG": "C.UTF-8"}, NON_ASCII)
        _, ascii_only = box_pixels(session, {"LANG": "C.UTF-8"}, "Cam")
        assert in_c.data != ascii_only.data, "the box under LANG=C is not the name's"
        assert (in_c.width, in_c.height) == (in_utf8.width, in_utf8.height) and in_c.data == in_utf8.data, \
            "the box under LANG=C differs from the one under C.UTF-8"
        print(f"LANG=C: the box shows {NON_ASCII!r} as under C.UTF-8 ({in_c.width}x{in_c.height})")

        area, _ = box_pixels(session, {"LANG": "C.UTF-8"}, LONG)
        assert area[2] <= SCREEN_WIDTH, f"a box {area[2]} pixels wide on a {SCREEN_WIDTH}-pixel screen"
        print(f"a 255-byte name: the box is {area[2]}x{area[3]} on a {SCREEN_WIDTH}-pixel-wide screen")


def drawn_columns(shot):
    """The first and last column of the compositor's output holding
    anything but its background, above the bottom rows where the parked
    pointer is."""
    background = tuple(WESTON_BACKGROUND)
    columns = [x for x in range(shot.width)
               if any(shot.pixel(x, y) != background for y in range(0, shot.height - 40, 2))]
    return (columns[0], columns[-1]) if columns else (0, 0)


def zenity_pids(session):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            if int(fields[1]) != session.program.pid:
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                argv = cmdline.read().split(b"\0")
        except (OSError, IndexError, ValueError):
            continue
        if argv and os.path.basename(argv[0]) == b"zenity":
            found.append((int(entry), [a.decode(errors="replace") for a in argv if a]))
    return found


def on_wayland(args):
    probe = os.path.join(os.path.dirname(os.path.abspath(args.plugins)), "load-probe", "liblumenwick_load_probe.so")
    assert os.path.exists(probe), f"no probe library at {probe}"
    gtk_module = f"--gtk-module={probe}"
    display = "--display=:77"
    with Session(args, cameras=";".join([camera(LONG), camera(gtk_module), camera(display)]),
                 wayland=True) as session:
        mark = os.path.join(session.scratch, "probe-loaded")
        session.program_env["LUMENWICK_PROBE_MARK"] = mark

        # The probe tells: zenity given the option loads it.
        control = subprocess.Popen(["zenity", "--info", "--text=control", gtk_module], env=session.program_env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            wait_until("the probe loaded by zenity given the option", lambda: os.path.exists(mark), 20)
        finally:
            control.kill()
            control.wait(timeout=10)
        os.remove(mark)
        print("zenity given --gtk-module=PROBE loads the probe")

        empty = drawn_by_clients(session.screenshot())
        session.start_program()
        park_pointer(session)
        for name, key in ((LONG, "Escape"), (gtk_module, "Escape"), (display, "Return")):
            shown = wait_until(f"zenity's box for {name!r}", lambda: zenity_pids(session)
                               and drawn_by_clients(session.screenshot()) > empty + 1000 and zenity_pids(session),
                               20, interval=0.2)
            pid, argv = shown[0]
            # (a long name is wrapped in the box: a break stands between two
            # characters or in place of a space)
            texts = [a[len("--text="):].replace("\n", "").replace(" ", "") for a in argv if a.startswith("--text=")]
            assert texts == [name.replace(" ", "")], f"zenity's arguments: {argv}"
            assert name not in argv, f"the name is an argument of its own: {argv}"
            time.sleep(1.0)
            assert zenity_pids(session), f"zenity ended by itself with the name {name!r}"
            assert not os.path.exists(mark), f"the name {name!r} loaded the probe"
            if name == LONG:
                left, right = drawn_columns(session.screenshot())
                assert left > 0 and right < SCREEN_WIDTH - 1, f"zenity's box spans columns {left} to {right}"
                print(f"a 255-byte name: zenity's box spans columns {left} to {right} of {SCREEN_WIDTH}")
            session.xdotool("key", key)
            wait_until("zenity's box answered", lambda: all(p != pid for p, _ in zenity_pids(session)), 10)
            shown_name = name if len(name) < 40 else name[:30] + "…"
            print(f"zenity shows {shown_name!r} as its text, in its --text= argument; loads nothing, stays up; "
                  f"{key} answers")
        time.sleep(1.0)
        session.assert_running("after the second camera was accepted")
        os.kill(session.program.pid, signal.SIGTERM)
        assert session.wait_exit(timeout=10) == 0
        session.assert_nothing_left()
    return 0


def main():
    args = arguments()
    on_x11(args)
    on_wayland(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
