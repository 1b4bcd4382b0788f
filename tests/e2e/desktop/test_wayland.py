"""Under a real Wayland compositor (weston, its output a window on a private
X display) and SDL's Wayland driver: the camera question comes up as a box
and is accepted, the tone lights band 2 in the camera's grey, a double
click covers the compositor's output and a second one gives the window back
at 320x240, and Esc ends the program with exit code 0.

Without zenity the box is SDL's own on the X display beside the
compositor (Xwayland's, on a desktop), when there is one; with neither,
the program says on stderr what it could not ask and exits 0."""

import os
import signal
import sys
import time

from e2e_session import (USE_DEVICE, SATURATED_HEIGHTS, SCREEN_HEIGHT, SCREEN_WIDTH, WESTON_BACKGROUND, Session,
                         arguments, check_bars, grey_of, wait_until)

RGB = (100, 150, 200)
CAMERAS = "Camera,320x240,30,6496c8"

def drawn_by_clients(shot):
    """Pixels of the compositor's output that are not its background, on a 4-pixel grid."""
    background = bytes(WESTON_BACKGROUND)
    return sum(1 for y in range(0, shot.height, 4) for x in range(0, shot.width, 4)
               if shot.data[3 * (y * shot.width + x):3 * (y * shot.width + x) + 3] != background)


def black_box(shot):
    """The bounding box (x, y, width, height) of the rows and columns with
    at least 100 pure black pixels: the program's window, black outside the
    lit bars, and not the pointer's black outline."""
    row_counts = [0] * shot.height
    column_counts = [0] * shot.width
    for y in range(shot.height):
        row = shot.data[3 * y * shot.width:3 * (y + 1) * shot.width]
        if b"\0\0\0" not in row:
            continue
        for x in range(shot.width):
            if row[3 * x:3 * x + 3] == b"\0\0\0":
                row_counts[y] += 1
                column_counts[x] += 1
    rows = [y for y, count in enumerate(row_counts) if count >= 100]
    columns = [x for x, count in enumerate(column_counts) if count >= 100]
    if not rows or not columns:
        return None
    return columns[0], rows[0], columns[-1] - columns[0] + 1, rows[-1] - rows[0] + 1


def picture_box(shot):
    """black_box when it is the program's 320x240 picture, else None."""
    box = black_box(shot)
    return box if box is not None and box[2:] == (320, 240) else None


def pointer_to(session, x, y):
    """weston's X11 backend moves its pointer by the X pointer's steps and
    stops it at the output's edges; a sweep to the far corners first puts
    it at the top left, wherever it was, so that it then lands on (x, y)."""
    for corner_x, corner_y in ((SCREEN_WIDTH - 1, SCREEN_HEIGHT - 1), (0, 0), (x, y)):
        session.xdotool("mousemove", str(corner_x), str(corner_y))


def park_pointer(session):
    """weston draws its pointer into its output. At the bottom left corner
    only the arrow's tip shows, on the output's last row, from which no
    picture row is sampled."""
    pointer_to(session, 0, SCREEN_HEIGHT - 1)


def double_click(session, x, y):
    time.sleep(0.6)
    pointer_to(session, x, y)
    session.xdotool("click", "--repeat", "2", "--delay", "50", "1")
    park_pointer(session)


def main():
    args = arguments()
    grey = grey_of(*RGB)
    with Session(args, cameras=CAMERAS, wayland=True) as session:
        session.play_tone()
        session.start_program()
        empty = drawn_by_clients(session.screenshot())

        def box_shown():
            session.assert_running()
            return "zenity" in session.program_children() and drawn_by_clients(session.screenshot()) > empty + 1000
        wait_until("the camera box on the compositor's output", box_shown, 20, interval=0.2)
        # GTK maps the box before its first frame takes the keyboard.
        time.sleep(0.5)
        park_pointer(session)
        session.xdotool("key", "Return")
        print("camera box shown by zenity; Return accepts")

        def window_with_bars():
            session.assert_running()
            shot = session.screenshot()
            box = picture_box(shot)
            if box is None:
                return None
            problems, heights = check_bars(shot, grey, {2}, left=box[0], top=box[1], min_height=100)
            return (box, heights[2]) if not problems and heights.get(2) in SATURATED_HEIGHTS else None

        try:
            box, height = wait_until("the 320x240 window lit in band 2", window_with_bars, 20)
        except AssertionError:
            shot = session.screenshot()
            session.save_screenshot(os.path.join(session.scratch, "failed.png"))
            box = black_box(shot)
            problems = check_bars(shot, grey, {2}, left=box[0], top=box[1])[0] if box else []
            raise AssertionError(f"black area {box}; " + "; ".join(problems[:6]))
        print(f"window {box[2]}x{box[3]} at {box[0]},{box[1]}: band 2 lit {height} rows in grey {grey}")

        double_click(session, box[0] + 160, box[1] + 120)

        def full_picture():
            problems, _ = check_bars(session.screenshot(), grey, {2}, scale_x=3.2, scale_y=3.2, min_height=100)
            return not problems
        try:
            wait_until("the picture over the whole output", full_picture, 10)
        except AssertionError:
            problems, _ = check_bars(session.screenshot(), grey, {2}, scale_x=3.2, scale_y=3.2, min_height=100)
            session.save_screenshot(os.path.join(session.scratch, "failed.png"))
            raise AssertionError("full screen: " + "; ".join(problems[:6]))
        print("double click: the picture covers the output, 3.2 times enlarged")

        double_click(session, SCREEN_WIDTH // 2, SCREEN_HEIGHT // 2)
        back = wait_until("the window back at 320x240", lambda: window_with_bars(), 10)
        print(f"double click again: {back[0][2]}x{back[0][3]} at {back[0][0]},{back[0][1]}")

        session.xdotool("key", "Escape")
        session.assert_ended_cleanly("wayland")
        print("Esc: exit code 0, nothing left running")

        without_zenity(session)
    return 0


def x_box(session):
    """SDL's own box, a top-level window of the X display."""
    for line in session.run(["xwininfo", "-root", "-children"]).splitlines():
        if USE_DEVICE in line:
            return line.split()[0]
    return None


def without_zenity(session):
    wayland_only = session.program_env
    # No zenity on the PATH (the program needs nothing else from it).
    session.program_env = dict(wayland_only, PATH="/nonexistent", DISPLAY=session.env["DISPLAY"])
    session.start_program()
    box = wait_until("SDL's box on the X display", lambda: x_box(session), 20)
    session.xdotool("windowfocus", "--sync", box)
    session.xdotool("key", "Return")
    wait_until("the window on the compositor",
               lambda: picture_box(session.screenshot()) is not None, 20)
    # (weston's keyboard stays with the X box's focus after it is gone.)
    os.kill(session.program.pid, signal.SIGTERM)
    session.assert_ended_cleanly("without zenity")
    print("without zenity, an X display beside: SDL's box on X; Return accepts; the window on Wayland; SIGTERM: exit 0")

    session.program_env = dict(wayland_only, PATH="/nonexistent")
    session.start_program()
    code = session.wait_exit()
    said = session.program_output()
    assert code == 0, f"without any box: exit code {code}"
    assert USE_DEVICE in said, f"without any box: nothing said of the question: {said!r}"
    session.assert_nothing_left()
    print(f"without zenity or an X display: exit 0, on stderr: {said.strip().splitlines()[-1]}")


if __name__ == "__main__":
    sys.exit(main())
