"""Two monitors of different sizes, the second to the right of the primary
and then to its left (Xorg's dummy driver with two outputs): on each
monitor a double click covers that monitor, at its size, with the 4:3
picture centred between black bands, and a second double click puts the
window back where it was. Esc then ends the program with exit code 0."""

import sys
import time

from e2e_session import USE_DEVICE, Session, arguments, check_bars, grey_of, wait_until

RGB = (60, 180, 120)
CAMERAS = "Camera,320x240,30,3cb478"

# (x, y, width, height) of each monitor, the primary first.
LAYOUTS = [
    ("1280x1024 primary, 1024x768 to its right", [(0, 0, 1280, 1024), (1280, 0, 1024, 768)]),
    ("1024x768 primary, 1600x900 to its left", [(1600, 0, 1024, 768), (0, 0, 1600, 900)]),
]


def picture_place(monitor):
    """Where a 4:3 picture centred on the monitor lies: left, top, scale."""
    x, y, width, height = monitor
    scale = min(width / 320, height / 240)
    return x + (width - 320 * scale) / 2, y + (height - 240 * scale) / 2, scale


def picture_problems(session, monitor, grey):
    """What is wrong with the monitor showing the picture centred between
    black bands."""
    shot = session.screenshot()
    left, top, scale = picture_place(monitor)
    problems, _ = check_bars(shot, grey, {2}, left=left, top=top, scale_x=scale, scale_y=scale, min_height=100)
    x, y, width, height = monitor
    for sy in range(y, y + height, 9):
        for sx in range(x, x + width, 9):
            inside = left <= sx < left + 320 * scale and top <= sy < top + 240 * scale
            if not inside and shot.pixel(sx, sy) != (0, 0, 0):
                problems.append(f"band pixel ({sx}, {sy}) is {shot.pixel(sx, sy)}, not black")
                return problems
    return problems


def full_screen_on(session, window, monitor, grey):
    x, y, width, height = monitor
    session.xdotool("windowmove", window, str(x + 60), str(y + 80))
    wait_until("the window on the monitor", lambda: (lambda g: x <= g[0] < x + width and y <= g[1] < y + height)(
        session.geometry(window)), 10)
    time.sleep(0.3)
    before = session.geometry(window)

    session.double_click(before[0] + before[2] // 2, before[1] + before[3] // 2)
    session.wait_geometry(window, monitor, 10)
    try:
        wait_until("the picture centred on the monitor", lambda: not picture_problems(session, monitor, grey), 10)
    except AssertionError as error:
        raise AssertionError(f"{error}: " + "; ".join(picture_problems(session, monitor, grey)[:6]))
    left, top, scale = picture_place(monitor)
    print(f"  monitor {width}x{height} at {x},{y}: covered, picture at {left:.0f},{top:.0f}, {scale:.2f} times")

    session.double_click(x + width // 2, y + height // 2)
    session.wait_geometry(window, before, 10)
    print(f"  double click again: back at {before}")


def main():
    args = arguments()
    grey = grey_of(*RGB)
    for name, monitors in LAYOUTS:
        print(name)
        with Session(args, cameras=CAMERAS, monitors=monitors) as session:
            session.play_tone()
            session.start_program()
            session.answer_box(session.wait_box(USE_DEVICE), "Return")
            window = session.main_window()
            for monitor in (monitors[1], monitors[0]):
                full_screen_on(session, window, monitor, grey)
            session.quit_cleanly("monitors")
            print("  Esc: exit code 0, nothing left running")
    return 0


if __name__ == "__main__":
    sys.exit(main())
