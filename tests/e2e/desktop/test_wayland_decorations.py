"""On Wayland (weston, which leaves decorations to its clients) the window
has a title bar, drawn through libdecor's plugin, and dragging the title
bar with the mouse moves the window."""

import sys
import time

from e2e_session import WESTON_BACKGROUND, Session, arguments, wait_until
from test_wayland import park_pointer, picture_box, pointer_to

CAMERAS = "Camera,320x240,30,c86432"
DRAG = (150, 100)


def window_box(session):
    session.assert_running()
    return picture_box(session.screenshot())


def title_bar_rows(shot, box):
    """Rows right above the window's picture that are drawn across the
    window's width: neither the compositor's background nor the picture."""
    x, y, width, _ = box
    rows = 0
    for row in range(y - 1, max(y - 60, -1), -1):
        drawn = sum(1 for column in range(x + 4, x + width - 4, 4)
                    if shot.pixel(column, row) not in (WESTON_BACKGROUND, (0, 0, 0)))
        if drawn < (width - 8) // 4 * 0.6:
            break
        rows += 1
    return rows


def main():
    args = arguments()
    with Session(args, cameras=CAMERAS, wayland=True) as session:
        session.start_program()
        wait_until("zenity's box", lambda: "zenity" in session.program_children(), 20)
        time.sleep(1.0)
        park_pointer(session)
        session.xdotool("key", "Return")
        # The window and its bar from one screenshot: the picture may show
        # before its decoration does, and move down when the bar comes.
        seen = []

        def framed():
            session.assert_running()
            shot = session.screenshot()
            box = picture_box(shot)
            if box is None:
                return None
            rows = title_bar_rows(shot, box)
            seen[:] = seen[:1] + [(box[:2], rows)]
            return (box, rows) if rows >= 20 else None
        try:
            box, rows = wait_until("the 320x240 window with a title bar above it", framed, 20)
        except AssertionError as error:
            raise AssertionError(f"{error}: first and last seen (place, rows of bar): {seen}") from None
        print(f"window at {box[0]},{box[1]}: a title bar {rows} rows high above it "
              f"(first seen at {seen[0][0][0]},{seen[0][0][1]} with {seen[0][1]} rows)")

        grab = (box[0] + 60, box[1] - rows // 2)
        pointer_to(session, *grab)
        session.xdotool("mousedown", "1")
        for step in range(1, 11):
            session.xdotool("mousemove", str(grab[0] + DRAG[0] * step // 10), str(grab[1] + DRAG[1] * step // 10))
            time.sleep(0.05)
        session.xdotool("mouseup", "1")
        park_pointer(session)
        wanted = (box[0] + DRAG[0], box[1] + DRAG[1])

        def moved():
            now = window_box(session)
            return now if now is not None and abs(now[0] - wanted[0]) <= 2 and abs(now[1] - wanted[1]) <= 2 else None
        try:
            now = wait_until("the window moved by the drag", moved, 10)
        except AssertionError:
            raise AssertionError(f"window at {window_box(session)} after a drag of {DRAG} from {box[:2]}")
        print(f"title bar dragged by {DRAG}: the window is at {now[0]},{now[1]}")
        # weston leaves the keyboard without a focus after a move; a click in
        # the window gives it back (keys reach weston's X window, which hands
        # them to the focused client).
        pointer_to(session, now[0] + 160, now[1] + 120)
        session.xdotool("click", "1")
        park_pointer(session)
        session.xdotool("key", "Escape")
        session.assert_ended_cleanly("Esc after the drag")
        print("Esc: exit code 0, nothing left running")
    return 0


if __name__ == "__main__":
    sys.exit(main())
