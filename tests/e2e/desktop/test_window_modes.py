"""Resizing keeps the picture 4:3 between black bands; a double click covers
the screen and a second one puts the window back where it was, or back to
maximised, also when the program takes in the second press late; Esc ends
the program with exit code 0 and leaves nothing running."""

import os
import signal
import sys
import time

from e2e_session import (USE_DEVICE, SCREEN_HEIGHT, SCREEN_WIDTH, Session, arguments, check_bars, grey_of, wait_until)

RGB = (200, 100, 50)
CAMERAS = "Camera,320x240,30,c86432"


def main():
    args = arguments()
    grey = grey_of(*RGB)
    with Session(args, cameras=CAMERAS) as session:
        session.play_tone()
        session.start_program()
        session.answer_box(session.wait_box(USE_DEVICE), "Return")
        window = session.main_window()
        icon = session.run(["xprop", "-id", window, "_NET_WM_ICON"])
        assert "Icon (32 x 32)" in icon, f"no 32x32 window icon: {icon[:80]}"

        # 800x480 is wider than 4:3: a 400x240 canvas with the picture at
        # x = 40, stretched twice over, so 80 black columns on either side.
        session.xdotool("windowsize", window, "800", "480")
        wait_until("the 800x480 client area", lambda: session.geometry(window)[2:] == (800, 480), 10)

        def wide_picture():
            shot = session.client_shot(window)
            bands_black = all(shot.pixel(x, y) == (0, 0, 0) for y in range(0, 480, 7)
                              for x in list(range(0, 80)) + list(range(720, 800)))
            problems, _ = check_bars(shot, grey, {2}, left=80, scale_x=2.0, scale_y=2.0, min_height=100)
            return (bands_black, problems) if bands_black and not problems else None

        try:
            wait_until("the picture between black bands", wide_picture, 10)
        except AssertionError:
            shot = session.client_shot(window)
            problems, _ = check_bars(shot, grey, {2}, left=80, scale_x=2.0, scale_y=2.0, min_height=100)
            raise AssertionError("800x480: " + "; ".join(problems[:8]))
        print("800x480: black bands left and right, picture 4:3 in the middle")
        before = session.geometry(window)

        session.double_click("--window", window, "400", "240")
        session.wait_geometry(window, (0, 0, SCREEN_WIDTH, SCREEN_HEIGHT), 10)

        # The screen is 4:3 too: the picture fills it, 3.2 times enlarged.
        def full_picture():
            problems, _ = check_bars(session.screenshot(), grey, {2}, scale_x=3.2, scale_y=3.2, min_height=100)
            return not problems
        wait_until("the picture over the whole screen", full_picture, 10)
        print("double click: the window covers the screen")

        session.double_click("512", "384")
        session.wait_geometry(window, before, 10)
        print("double click again: back to", before)

        # Maximised (openbox maximises on a double click of the title bar),
        # then full screen and back: maximised again, and restoring gives
        # the size from before the maximising.
        def double_click_title():
            x, y, _, _ = session.geometry(window)
            session.double_click(str(x + 100), str(y - 8))

        def maximised():
            return "_NET_WM_STATE_MAXIMIZED_HORZ" in session.run(["xprop", "-id", window, "_NET_WM_STATE"])

        double_click_title()
        wait_until("the window maximised", lambda: maximised() and session.geometry(window)[2] == SCREEN_WIDTH, 10)
        session.double_click("--window", window, "100", "100")
        session.wait_geometry(window, (0, 0, SCREEN_WIDTH, SCREEN_HEIGHT), 10)
        session.double_click("512", "384")
        try:
            wait_until("the window maximised again",
                       lambda: maximised() and session.geometry(window)[2] == SCREEN_WIDTH
                       and session.geometry(window)[3] < SCREEN_HEIGHT, 10)
        except AssertionError as error:
            state = session.run(["xprop", "-id", window, "_NET_WM_STATE"]).strip()
            raise AssertionError(f"{error}; it is at {session.geometry(window)}, {state}")
        double_click_title()
        wait_until("the window restored to 800x480", lambda: session.geometry(window)[2:] == before[2:], 10)
        print("maximised, full screen, back: maximised again; restored: 800x480")

        # A double click whose second press the program takes in late, as a
        # busy program on a loaded machine would: held still from just after
        # the first press until 0.7 s after the second, 0.2 s apart.
        x, y, width, height = session.geometry(window)
        time.sleep(0.6)
        session.xdotool("mousemove", "--window", window, str(width // 2), str(height // 2))
        session.xdotool("click", "1")
        time.sleep(0.15)  # for the program to read the first press
        os.kill(session.program.pid, signal.SIGSTOP)
        try:
            time.sleep(0.05)
            session.xdotool("click", "1")
            time.sleep(0.7)
        finally:
            os.kill(session.program.pid, signal.SIGCONT)
        session.wait_geometry(window, (0, 0, SCREEN_WIDTH, SCREEN_HEIGHT), 10)
        session.double_click("512", "384")
        wait_until("the window back at 800x480", lambda: session.geometry(window)[2:] == before[2:], 10)
        print("a double click read 0.7 s late still covers the screen")

        session.quit_cleanly("window modes")
        print("Esc: exit code 0, nothing left running")
    return 0


if __name__ == "__main__":
    sys.exit(main())
