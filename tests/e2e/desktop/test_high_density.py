"""On a screen of high density the first window is as large, to the eye, as
on a 96-dpi screen: its client area is 320x240 times the desktop's scale,
told by the Xft.dpi resource or by GDK_SCALE, and the picture fills it at
that scale. A 96-dpi screen, or one of lower density, keeps 320x240."""

import os
import sys

from e2e_session import Session, arguments, check_bars, grey_of, wait_until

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
]


def main():
    args = arguments()
    grey = grey_of(*RGB)
    with Session(args, cameras=CAMERAS) as session:
        session.play_tone()
        resources = os.path.join(session.scratch, "resources")
        for what, text, gdk_scale, size in CASES:
            with open(resources, "w") as out:
                out.write(text)
            session._run(["xrdb", "-nocpp", "-load", resources])
            session.program_env = dict(session.env)
            if gdk_scale is not None:
                session.program_env["GDK_SCALE"] = gdk_scale
            session.start_program()
            session.answer_box(session.wait_box("このデバイスを使用しますか？"), "Return")
            window = session.main_window()
            wait_until(f"the {size[0]}x{size[1]} client area", lambda: session.geometry(window)[2:] == size, 10)
            scale = size[0] / 320

            def picture_problems():
                problems, _ = check_bars(session.client_shot(window), grey, {2}, scale_x=scale, scale_y=scale,
                                         min_height=100)
                return problems
            try:
                wait_until("the picture over the client area", lambda: not picture_problems(), 10)
            except AssertionError as error:
                raise AssertionError(f"{what}: {error}: " + "; ".join(picture_problems()[:6]))
            session.xdotool("key", "--clearmodifiers", "Escape")
            code = session.wait_exit()
            assert code == 0, f"{what}: exit code {code}"
            session.assert_nothing_left()
            print(f"{what}: first window {size[0]}x{size[1]}, picture {scale:g} times; Esc exits 0")
    return 0


if __name__ == "__main__":
    sys.exit(main())
