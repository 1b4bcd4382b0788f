"""Two cameras, the first declined and the second accepted; a steady tone at
the centre of band 2 shows the second camera's grey only in band 2's bar,
and silence then turns the whole picture black."""

import sys

from e2e_session import USE_DEVICE, SATURATED_HEIGHTS, Session, arguments, check_bars, grey_of, wait_until

FIRST = (200, 40, 40)
SECOND = (100, 150, 200)
CAMERAS = "Front Camera,320x240,30,c82828;Back Camera,320x240,30,6496c8"


def main():
    args = arguments()
    grey = grey_of(*SECOND)
    assert grey != grey_of(*FIRST)
    with Session(args, cameras=CAMERAS) as session:
        session.play_tone()
        session.start_program()
        question = USE_DEVICE
        first = session.wait_box(question)
        session.answer_box(first, "Escape")
        second = session.wait_box(question)
        session.answer_box(second, "Return")
        window = session.main_window()
        x, y, width, height = session.geometry(window)
        assert (width, height) == (320, 240), f"client area {width}x{height}"

        def tone_bars():
            problems, heights = check_bars(session.client_shot(window), grey, {2}, min_height=100)
            return heights if not problems and heights.get(2) in SATURATED_HEIGHTS else None

        try:
            heights = wait_until("band 2 lit by the tone", tone_bars, 15)
        except AssertionError:
            problems, heights = check_bars(session.client_shot(window), grey, {2}, min_height=100)
            raise AssertionError("; ".join(problems[:8]) or f"band 2 lit {heights} rows, not {SATURATED_HEIGHTS}")
        print(f"tone: band 2 lit {heights[2]} rows in grey {grey}, every other column black")

        session.stop_tone()
        wait_until("an all-black picture in silence", lambda: session.client_shot(window).black(), 15)
        print("silence: the picture is all black")

        session.quit_cleanly("camera choice and tone")
    return 0


if __name__ == "__main__":
    sys.exit(main())
