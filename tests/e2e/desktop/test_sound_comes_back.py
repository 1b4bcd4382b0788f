"""Sound comes back by itself: the bars follow a tone, and then, each time
after the sound input is lost, a tone in another band lights that band
within a few seconds, with no help from the user:
- the sound server killed mid-tone (the bars stay as the last sound left
  them while it is down) and a new one started at the same socket;
- every source removed (the remap source and the null sink whose monitor
  feeds it, so the server has no source to move the stream to) and loaded
  again.
Esc with the server gone again, while the program is trying to reopen the
input, still ends it at once with exit code 0."""

import sys
import time

from e2e_session import USE_DEVICE, PULSE_SCRIPT, Session, arguments, check_bars, grey_of, wait_until

RGB = (200, 100, 50)
# Coefficient 64 b + 32 is the centre of band b.
BANDS = (2, 7, 12)
# Long enough for the ordinary start and for a fresh stream's first chunk.
COME_BACK_SECONDS = 15


def coefficient(band):
    return 64 * band + 32


def lights(session, window, grey, band):
    problems, _ = check_bars(session.client_shot(window), grey, {band}, min_height=100)
    return problems


def wait_for_band(session, window, grey, band, what):
    """Seconds until band alone is lit, or a failure naming what is wrong."""
    began = time.monotonic()
    try:
        wait_until(f"band {band} lit {what}", lambda: not lights(session, window, grey, band), COME_BACK_SECONDS)
    except AssertionError as error:
        raise AssertionError(f"{error}: {'; '.join(lights(session, window, grey, band)[:8])}")
    return time.monotonic() - began


def modules_of_sources(session):
    listed = session.pactl("list", "short", "modules").splitlines()
    return [line.split()[0] for line in listed
            if len(line.split()) > 1 and line.split()[1] in ("module-remap-source", "module-null-sink")]


def main():
    args = arguments()
    grey = grey_of(*RGB)
    with Session(args, cameras="Camera,320x240,30,c86432") as session:
        session.play_tone(coefficient(BANDS[0]))
        session.start_program()
        session.answer_box(session.wait_box(USE_DEVICE), "Return")
        window = session.main_window()
        wait_for_band(session, window, grey, BANDS[0], "at start")
        print(f"start: band {BANDS[0]} follows the tone")

        session.stop_sound()
        time.sleep(0.5)
        frozen = session.client_shot(window)
        problems = lights(session, window, grey, BANDS[0])
        assert not problems, f"bars with the server gone: {'; '.join(problems[:8])}"
        time.sleep(1.0)
        assert session.client_shot(window).data == frozen.data, "the picture changed with the server gone"
        print(f"sound server killed: band {BANDS[0]} stays as the last sound left it for 1.5 s")
        session.stop_tone()
        session.restart_sound(down_seconds=0)
        session.play_tone(coefficient(BANDS[1]))
        seconds = wait_for_band(session, window, grey, BANDS[1], "after the server restarted")
        print(f"sound server restarted 1.5 s later: band {BANDS[1]} lit {seconds:.1f} s after it answered")

        # Removing only the default source would not do: the server moves the
        # stream to the monitor. With the sink gone too no source is left.
        session.stop_tone()
        for module in reversed(modules_of_sources(session)):
            session.pactl("unload-module", module)
        left = session.pactl("list", "short", "sources")
        assert not left, f"sources still there: {left}"
        time.sleep(1.0)
        for line in PULSE_SCRIPT.splitlines()[1:]:
            session.pactl(*line.split())
        session.play_tone(coefficient(BANDS[2]))
        seconds = wait_for_band(session, window, grey, BANDS[2], "after the sources came back")
        print(f"every source removed, back 1 s later: band {BANDS[2]} lit {seconds:.1f} s after they were loaded")

        session.stop_tone()
        session.stop_sound()
        time.sleep(1.5)
        began = time.monotonic()
        session.xdotool("key", "--clearmodifiers", "Escape")
        session.assert_ended_cleanly("sound comes back", timeout=5)
        print(f"Esc with the server gone: exit 0 {time.monotonic() - began:.1f} s later")
    return 0


if __name__ == "__main__":
    sys.exit(main())
