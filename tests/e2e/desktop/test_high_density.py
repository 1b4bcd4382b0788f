"""On a screen of high density the first window is as large, to the eye, as
on a 96-dpi screen: on X11 its client area is 320x240 times the desktop's
scale, told by the Xft.dpi resource or by GDK_SCALE, and the picture fills
it at that scale, as far as the screen has room; a 96-dpi screen, or one
of lower density, keeps 320x240.
Under a Wayland compositor whose output has scale 2 the window covers
640x480 of the output, the picture twice enlarged, GDK_SCALE or not."""

import os
import sys
import time

from e2e_session import USE_DEVICE, SCREEN_HEIGHT, SCREEN_WIDTH, Session, arguments, check_bars, grey_of, wait_until
from test_wayland import black_box, drawn_by_clients, park_pointer

RGB = (100, 150, 200)
CAMERAS = "Camera,320x240,30,6496c8"

# (what, X resources, GDK_SCALE, client size expected)
CASES = [
    ("Xft.dpi 192", "Xft.dpi:\t192\n", None, (640, 480)),
    ("Xft.dpi 144", "Xft.dpi:\t144\n", None, (480, 360)),
    ("GDK_SCALE=2, no Xft.dpi", "", "2", (640, 480)),
    ("GDK_SCALE=1 over Xft.dpi 192", "Xft.dpi:\t192\n", "1", (320, 240)),
    ("Xft.dpi 96", "Xft.dpi:\t96\n", None, (320, 240)),
    ("Xft.dpi 72", "Xft.dpi:\t72\n", None, (320, 240)),
    # 1280x960 would not fit the 1024x768 screen: as large as fits instead.
    ("GDK_SCALE=4", "", "4", None),
]


def fits_the_screen(geometry):
    x, y, width, height = geometry
    return x >= 0 and y >= 0 and x + width <= SCREEN_WIDTH and y + height <= SCREEN_HEIGHT and width > 2.5 * 320


def on_wayland(args, grey):
    with Session(args, cameras=CAMERAS, wayland=True, wayland_scale=2) as session:
        session.play_tone()
        empty = drawn_by_clients(session.screenshot())
        # Meant for X11 programs: the compositor's own scale is not to be doubled.
        session.program_env["GDK_SCALE"] = "2"
        session.start_program()
        wait_until("the camera box on the output", lambda: session.program.poll() is None
                   and "zenity" in session.program_children()
                   and drawn_by_clients(session.screenshot()) > empty + 1000, 20, interval=0.2)
        time.sleep(0.5)  # GTK maps the box before its first frame takes the keyboard
        park_pointer(session)
        session.xdotool("key", "Return")

        def problems_in(shot, box):
            """weston enlarges the window with a smoothing filter, which
            blends the edges of every bar: judged at the middle of each
            band, away from its edges and the top."""
            problems = []
            for band in range(32):
                x = box[0] + 2 * (band * 10 + 6) + 1
                for row in range(10, 240, 10):
                    pixel = shot.pixel(x, box[1] + 2 * row + 1)
                    lit = pixel[0] == pixel[1] == pixel[2] and abs(pixel[0] - grey) <= 2
                    if (band == 2 and not lit) or (band != 2 and pixel != (0, 0, 0)):
                        problems.append(f"band {band}, row {row}: {pixel}")
                        break
            return problems

        def window_lit():
            session.assert_running()
            shot = session.screenshot()
            box = black_box(shot)
            return box if box is not None and box[2:] == (640, 480) and not problems_in(shot, box) else None
        try:
            box = wait_until("the window at 640x480 of the output, band 2 lit", window_lit, 20)
        except AssertionError as error:
            shot = session.screenshot()
            box = black_box(shot)
            raise AssertionError(f"{error}; black area {box}; " + "; ".join(problems_in(shot, box)[:6] if box else []))
        session.xdotool("key", "Escape")
        session.assert_ended_cleanly("Wayland")
        print(f"Wayland output of scale 2: window {box[2]}x{box[3]} of the output, picture 2 times; Esc exits 0")


def main():
    args = arguments()
    grey = grey_of(*RGB)
    on_wayland(args, grey)
    with Session(args, cameras=CAMERAS) as session:
        session.play_tone()
        resources = os.path.join(session.scratch, "resources")
        for what, text, gdk_scale, size in CASES:
            with open(resources, "w") as out:
                out.write(text)
            session.run(["xrdb", "-nocpp", "-load", resources])
            session.program_env = dict(session.env)
            if gdk_scale is not None:
                session.program_env["GDK_SCALE"] = gdk_scale
            session.start_program()
            session.answer_box(session.wait_box(USE_DEVICE), "Return")
            window = session.main_window()
            if size is None:
                try:
                    wait_until("a client area as large as the screen takes", lambda: fits_the_screen(
                        session.geometry(window)), 10)
                except AssertionError as error:
                    raise AssertionError(f"{what}: {error}; it is at {session.geometry(window)}")
                size = tuple(session.geometry(window)[2:])
            else:
                wait_until(f"the {size[0]}x{size[1]} client area", lambda: session.geometry(window)[2:] == size, 10)
            scale = size[0] / 320

            def picture_problems():
                problems, _ = check_bars(session.client_shot(window), grey, {2}, scale_x=size[0] / 320,
                                         scale_y=size[1] / 240, min_height=100)
                return problems
            try:
                wait_until("the picture over the client area", lambda: not picture_problems(), 10)
            except AssertionError as error:
                raise AssertionError(f"{what}: {error}: " + "; ".join(picture_problems()[:6]))
            session.quit_cleanly(what)
            print(f"{what}: first window {size[0]}x{size[1]}, picture {scale:.3g} times; Esc exits 0")
    return 0


if __name__ == "__main__":
    sys.exit(main())
