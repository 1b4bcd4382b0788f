"""A camera that fails, ends or is unplugged while the program runs: the
picture goes black rather than freezing on the camera's last frame, and
once the same device is listed again its chain is built again and its
picture comes back. An unplugged camera stays black for as long as it is
not listed. Each step is bounded; the times are printed."""

import os
import sys
import time

from e2e_session import Session, run_cases, check_bars, grey_of, wait_until

RGB = (200, 100, 50)
PATH = "/dev/video7"
# The camera's entry; each case adds its fault.
CAMERA = "Camera,320x240,30,c86432,path=" + PATH
# From the fault to a black picture, and from the camera's return to its
# picture: the program looks for a lost camera about once a second.
BLACK_WITHIN = 3.0
BACK_WITHIN = 6.0


def band2_lit(session, window, grey):
    problems, heights = check_bars(session.client_shot(window), grey, {2}, min_height=100)
    return heights if not problems else None


def wait_picture(session, window, grey, what, timeout):
    try:
        return wait_until(what, lambda: band2_lit(session, window, grey), timeout, interval=0.05)
    except AssertionError as error:
        problems, _ = check_bars(session.client_shot(window), grey, {2}, min_height=100)
        raise AssertionError(f"{error}: {'; '.join(problems[:8])}")


def wait_black(session, window, what, timeout):
    return wait_until(what, lambda: session.client_shot(window).black(), timeout, interval=0.05)


def write_listing(path, text):
    """The virtual cameras' listing, replaced whole so that the camera
    never reads half of it."""
    with open(path + ".new", "w") as out:
        out.write(text)
    os.replace(path + ".new", path)


def elements_made(session):
    return session.program_output().count("virtual camera element made: Camera\n")


# name, the camera's fault option; the stream fails or ends five seconds in
# (150 frames at 30 fps), once its picture is up, and streams on once its
# chain is rebuilt.
STREAM_FAULTS = [
    ("error", "error=150,recover"),
    ("end of stream", "frames=150,recover"),
]


def stream_fault_and_return(args):
    grey = grey_of(*RGB)
    for name, fault in STREAM_FAULTS:
        with Session(args) as session:
            listing = os.path.join(session.scratch, "cameras.txt")
            write_listing(listing, f"{CAMERA},{fault}")
            session.env["LUMENWICK_VCAM_DEVICES_FILE"] = listing
            window = session.start_accepting_camera()
            wait_picture(session, window, grey, f"{name}: the camera through band 2", 15)
            last_lit = time.monotonic()

            def black_or_lit():
                nonlocal last_lit
                shot = session.client_shot(window)
                if shot.black():
                    return True
                last_lit = time.monotonic()
                return None
            wait_until(f"{name}: a black picture after the fault", black_or_lit, 10, interval=0.05)
            went_black = time.monotonic()
            print(f"{name}: black {went_black - last_lit:.2f} s after the last screenshot of the picture")
            assert went_black - last_lit < BLACK_WITHIN, f"{name}: the stale frame stayed {went_black - last_lit:.1f} s"
            # The device is still listed: its chain is rebuilt and streams on.
            wait_picture(session, window, grey, f"{name}: the picture back", BACK_WITHIN + 2)
            back = time.monotonic() - went_black
            print(f"{name}: the picture back {back:.2f} s after it went black")
            assert back < BACK_WITHIN, f"{name}: the picture came back only {back:.1f} s later"
            assert elements_made(session) == 2, f"{name}: {elements_made(session)} camera elements made, not 2"
            time.sleep(2)
            assert band2_lit(session, window, grey), f"{name}: the rebuilt camera did not stay"
            session.quit_cleanly(f"{name} and return")


def unplugged_and_back(args):
    grey = grey_of(*RGB)
    with Session(args) as session:
        listing = os.path.join(session.scratch, "cameras.txt")
        write_listing(listing, CAMERA)
        session.env["LUMENWICK_VCAM_DEVICES_FILE"] = listing
        window = session.start_accepting_camera()
        wait_picture(session, window, grey, "the camera through band 2", 15)

        unplugged = time.monotonic()
        write_listing(listing, "")
        wait_black(session, window, "a black picture once unplugged", BLACK_WITHIN + 2)
        black = time.monotonic() - unplugged
        print(f"unplugged: black {black:.2f} s after the camera left the listing")
        assert black < BLACK_WITHIN, f"unplugged: the stale frame stayed {black:.1f} s"
        # Not listed: nothing comes back, nothing is built.
        time.sleep(3)
        assert session.client_shot(window).black(), "unplugged: the picture came back while the camera was gone"
        assert elements_made(session) == 1, f"unplugged: {elements_made(session)} elements made while it was gone"

        # Another camera of the same name on another node is not the one lost.
        write_listing(listing, "Camera,320x240,30,40c040,path=/dev/video9")
        time.sleep(3)
        assert session.client_shot(window).black(), "another node's camera was taken for the lost one"

        plugged = time.monotonic()
        write_listing(listing, CAMERA)
        wait_picture(session, window, grey, "the picture back once plugged in", BACK_WITHIN + 2)
        back = time.monotonic() - plugged
        print(f"plugged back in: the picture back {back:.2f} s after the camera was listed again")
        assert back < BACK_WITHIN, f"plugged back in: the picture came back only {back:.1f} s later"
        session.quit_cleanly("unplugged and back")


if __name__ == "__main__":
    sys.exit(run_cases(unplugged_and_back, stream_fault_and_return))
