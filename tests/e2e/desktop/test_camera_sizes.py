"""A 320x240 camera (used as it is) and a 640x480 camera (scaled to
320x240) are both seen through the bars in the grey of their colour; Esc,
closing the window and an interrupt all end the program with exit code 0."""

import signal
import sys

from e2e_session import USE_DEVICE, SATURATED_HEIGHTS, Session, arguments, check_bars, grey_of, wait_until

CASES = [
    # size, colour as RRGGBB, (red, green, blue), how the run ends
    ("320x240", "c86432", (200, 100, 50), "Escape"),
    # Alt+F4 is openbox's close: the close request destroys the window.
    ("640x480", "6496c8", (100, 150, 200), "alt+F4"),
    # An interrupt from the terminal closes the window the same way.
    ("320x240", "40c080", (64, 192, 128), "SIGINT"),
]


def main():
    args = arguments()
    for size, colour, rgb, ending in CASES:
        grey = grey_of(*rgb)
        with Session(args, cameras=f"Camera {size},{size},30,{colour}") as session:
            session.play_tone()
            session.start_program()
            session.answer_box(session.wait_box(USE_DEVICE), "Return")
            window = session.main_window()

            def judged():
                problems, heights = check_bars(session.client_shot(window), grey, {2}, min_height=100)
                return (problems, heights) if not problems and heights.get(2) in SATURATED_HEIGHTS else None

            try:
                _, heights = wait_until(f"the {size} camera through band 2", judged, 15)
            except AssertionError:
                problems, heights = check_bars(session.client_shot(window), grey, {2}, min_height=100)
                raise AssertionError(f"{size}: " + ("; ".join(problems[:8]) or f"band 2 lit {heights} rows"))
            print(f"{size}: grey {grey} in band 2 ({heights[2]} rows), black elsewhere; ended with {ending}")
            if ending == "SIGINT":
                session.program.send_signal(signal.SIGINT)
            else:
                session.xdotool("key", "--clearmodifiers", ending)
            session.assert_ended_cleanly(size)
    return 0


if __name__ == "__main__":
    sys.exit(main())
