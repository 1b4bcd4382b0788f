"""The demo: the real lumenwick with a virtual camera and a moving chord.

Uses a private Xvfb unless a display is there; the sound server and the
camera are private in both cases. Answers the camera box, lets the picture
run for a few seconds, writes a screenshot of the window and quits.
"""

import argparse
import os
import sys
import time

# The end-to-end rig's session (display, window manager, sound server, camera).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "desktop"))
from e2e_session import USE_DEVICE, WINDOW_TITLE, Session, wait_until  # noqa: E402

CAMERA = "Lumenwick demo camera,640x480,30,000000,pattern=smpte,speed=4"
# A chord that climbs a band at a time and comes down again, so that several
# bars rise and fall: (coefficient of the analysis, amplitude); a band is 64
# coefficients wide.
CHORD = [(40, 0.2), (160, 0.2), (352, 0.05), (480, 0.1), (800, 0.02), (1100, 0.03), (1440, 0.01), (1630, 0.005)]
MELODY = [([(coefficient + 64 * step, amplitude) for coefficient, amplitude in CHORD], 3)
          for step in (0, 1, 2, 3, 4, 3, 2, 1)]


def window_size(screen_width, screen_height):
    """640x480, or the largest 4:3 size that leaves room for the window's
    frame on a smaller screen."""
    width = min(640, (screen_width - 64) // 4 * 4, (screen_height - 96) // 3 * 4)
    return width, width * 3 // 4


def window_manager_running(session):
    return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in session.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)


def window_named(session, caption):
    """A window of that title, or None. xwininfo, not xdotool: xdotool's
    search finds no window whose title SDL set as UTF8_STRING only, and
    without a window manager nothing else sets another."""
    session.assert_running()
    for line in session.run(["xwininfo", "-root", "-tree"], check=False).splitlines():
        window, _, rest = line.strip().partition(" ")
        if rest.startswith('"') and rest[1:].partition('":')[0] == caption:
            return window
    return None


def wait_box(session, caption, managed):
    """The box, focused. A display without a window manager has no active
    window to wait for: the box is the window of that name."""
    if managed:
        return session.wait_box(caption, timeout=30)
    box = wait_until(f'the "{caption}" box', lambda: window_named(session, caption), 30)
    session.xdotool("windowfocus", "--sync", box)
    return box


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--plugins", required=True)
    parser.add_argument("--output", required=True, help="the screenshot to write (PNG)")
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    with Session(args, cameras=CAMERA, own_display=False) as session:
        where = "a private Xvfb display" if session.own_display else "display " + session.env["DISPLAY"]
        print(f"demo: starting lumenwick on {where} with a virtual camera and a moving chord")
        session.play_sequence(MELODY)
        session.start_program()
        managed = window_manager_running(session)
        box = wait_box(session, USE_DEVICE, managed)
        session.answer_box(box, "Return")
        window = session.main_window() if managed else wait_until(
            "the main window", lambda: window_named(session, WINDOW_TITLE), 20)
        screen = session.screenshot()
        width, height = window_size(screen.width, screen.height)
        # Centred, so that all of it is on the screen (a screenshot of a
        # window shows only the part that is).
        left, top = (screen.width - width) // 2, (screen.height - height) // 2
        session.xdotool("windowsize", window, str(width), str(height))
        session.xdotool("windowmove", window, str(left), str(top))

        def placed():
            x, y, w, h = session.geometry(window)
            return (w, h) == (width, height) and x >= 0 and y >= 0 and x + w <= screen.width and y + h <= screen.height
        wait_until(f"the window at {width}x{height} on the screen", placed, 10)
        time.sleep(args.seconds)
        session.save_screenshot(os.path.abspath(args.output), window)
        session.xdotool("windowactivate" if managed else "windowfocus", "--sync", window)
        session.press("Escape")
        code = session.wait_exit()
    print(f"demo: lumenwick exited with code {code}; screenshot written to {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
