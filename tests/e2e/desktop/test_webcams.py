"""Cameras that behave as USB webcams and desktop camera services do, seen
from screenshots of the real program:
- a typical webcam (raw modes up to 1920x1080 at 5 fps, MJPEG modes at
  30 fps) is run at 640x480 YUY2 at 30 fps, and its picture is in the bars;
- an MJPEG-only camera shows its picture in the grey of its colour, within
  the codec's error;
- a camera whose first frame comes after the program's wait for the format
  does not hold up the window, and its picture appears once frames flow;
- a camera that grows or shrinks while it runs is never garbled: every
  screenshot shows band 2 in the old grey or the new one, and the new one
  comes (the picture stays live);
- a camera listed by two providers (PipeWire and V4L2) is offered once,
  while a second camera of the same name is still offered."""

import sys
import time

from e2e_session import (USE_DEVICE, SATURATED_HEIGHTS, Session, band_of_column, check_bars, grey_of, lit_rows,
                         run_cases, wait_until)

WEBCAM_MODES = "modes=YUY2:640x480@30+YUY2:1280x720@10+YUY2:1920x1080@5+MJPG:1280x720@30+MJPG:1920x1080@30"
# A colour drawn in YUY2 and turned back into RGB lands a few steps off.
YUV_TOLERANCE = 4
# How long the program waits for a camera's format before its window.
FORMAT_WAIT = 4.0


def band2(session, window, grey, tolerance=2):
    """The heights of band 2 when the picture shows `grey` there and only
    there, else None."""
    problems, heights = check_bars(session.client_shot(window), grey, {2}, min_height=100, tolerance=tolerance)
    return heights if not problems and heights.get(2) in SATURATED_HEIGHTS else None


def explain(session, window, grey, tolerance=2):
    problems, heights = check_bars(session.client_shot(window), grey, {2}, min_height=100, tolerance=tolerance)
    return "; ".join(problems[:8]) or f"band 2 lit {heights} rows"


def delivered_modes(session, name):
    """What the virtual camera printed of the modes it delivered."""
    prefix = f"virtual camera {name}: "
    return [line[len(prefix):] for line in session.program_output().splitlines() if line.startswith(prefix)]


def wait_picture(session, window, grey, what, timeout=15, tolerance=2):
    try:
        return wait_until(what, lambda: band2(session, window, grey, tolerance), timeout)
    except AssertionError as error:
        raise AssertionError(f"{error}: {explain(session, window, grey, tolerance)}")


# name, camera options, colour, the mode it must be run at, grey tolerance
MODE_CASES = [
    ("Webcam", WEBCAM_MODES, (200, 100, 50),
     "video/x-raw, width=(int)640, height=(int)480, format=(string)YUY2, framerate=(fraction)30/1", YUV_TOLERANCE),
    # JPEG's rounding of a uniform colour moves the grey by a step or two.
    ("MJPEG camera", "modes=MJPG:1920x1080@30+MJPG:1280x720@30", (100, 150, 200),
     "image/jpeg, width=(int)1280, height=(int)720, framerate=(fraction)30/1", 4),
]


def camera_modes(args):
    for name, options, rgb, wanted, tolerance in MODE_CASES:
        colour = "%02x%02x%02x" % rgb
        with Session(args, cameras=f"{name},640x480,30,{colour},{options}") as session:
            window = session.start_accepting_camera()
            wait_picture(session, window, grey_of(*rgb), f"the picture of {name}", tolerance=tolerance)
            modes = delivered_modes(session, name)
            print(f"{name}: negotiated {modes}")
            assert modes == [wanted], f"{name}: ran at {modes}, not {wanted}"
            print(f"{name}: grey {grey_of(*rgb)} (within {tolerance}) in band 2, black elsewhere")
            session.quit_cleanly(name)


def late_camera(args):
    rgb = (200, 100, 50)
    late_ms = 8000
    with Session(args, cameras=f"Late camera,640x480,30,c86432,{WEBCAM_MODES},late={late_ms}") as session:
        window, waited = session.start_accepting_camera_timed()
        asked = time.monotonic() - waited
        # The window comes after the usual wait, not after the camera's first
        # frame, 8 s away.
        assert waited < FORMAT_WAIT + 2.5, f"the window came {waited:.1f} s after the camera was chosen"
        print(f"late camera: the window came {waited:.1f} s after the camera was chosen")
        wait_picture(session, window, grey_of(*rgb), "the late camera's picture", timeout=late_ms / 1000 + 10,
                     tolerance=YUV_TOLERANCE)
        shown = time.monotonic() - asked
        assert shown >= late_ms / 1000, f"a picture {shown:.1f} s in, before the camera's first frame"
        print(f"late camera: its picture in band 2 {shown:.1f} s after it was chosen")
        session.quit_cleanly("late camera")


# (size after the change, colour after it)
RESIZES = [("1280x960", (100, 150, 200)), ("160x120", (64, 192, 128))]


def garbled(shot, grey):
    """What shows that the picture is not the camera's `grey`, whole, in a
    lit band 2. Other bands may be lit too, in that picture: on a loaded
    machine an analysis that runs late sees a seam in the sound, a click
    that lights the low bands for a moment."""
    lit = {band_of_column(x) for x in range(320) if lit_rows(shot, x)} - {None}
    problems, heights = check_bars(shot, grey, lit | {2}, tolerance=YUV_TOLERANCE)
    if not problems and heights.get(2, 0) < 100:
        problems = [f"band 2 lit only {heights.get(2)} rows"]
    return problems


def changing_camera(args):
    before_rgb = (200, 100, 50)
    before = grey_of(*before_rgb)
    for size, after_rgb in RESIZES:
        after = grey_of(*after_rgb)
        # 150 frames at 30 fps: the size changes five seconds in.
        cameras = (f"Changing camera,640x480,30,c86432,modes=YUY2:640x480@30,resize=150:{size}:"
                   + "%02x%02x%02x" % after_rgb)
        with Session(args, cameras=cameras) as session:
            window = session.start_accepting_camera()
            wait_picture(session, window, before, "the picture before the change", tolerance=YUV_TOLERANCE)
            old_shots = 0
            new_shots = 0
            changed_at = None
            deadline = time.monotonic() + 20
            # Every screenshot is the old picture until the new one comes,
            # and the new one from then on, for two seconds.
            while changed_at is None or time.monotonic() < changed_at + 2:
                shot = session.client_shot(window)
                new_problems = garbled(shot, after)
                if not new_problems:
                    new_shots += 1
                    changed_at = changed_at or time.monotonic()
                    continue
                assert changed_at is None, f"{size}: after the new picture: " + "; ".join(new_problems[:8])
                old_problems = garbled(shot, before)
                assert not old_problems, (f"{size}: a screenshot neither the old picture nor the new: "
                                          + "; ".join(old_problems[:4] + new_problems[:4]))
                old_shots += 1
                assert time.monotonic() < deadline, f"{size}: the new picture never came ({old_shots} screenshots)"
            print(f"640x480 -> {size}: {old_shots} screenshots in the old grey {before}, then {new_shots} in the "
                  f"new {after}, none garbled")
            assert any("now" in mode for mode in delivered_modes(session, "Changing camera")), \
                f"{size}: the camera never changed: {delivered_modes(session, 'Changing camera')}"
            session.quit_cleanly(f"camera changing to {size}")


def duplicated_camera(args):
    """Declining the first camera leads to the second one of that name, not
    to the first again through its other provider."""
    first = (200, 100, 50)
    second = (100, 150, 200)
    cameras = ("Webcam,640x480,30,%02x%02x%02x,path=/dev/video0,twin;"
               "Webcam,640x480,30,%02x%02x%02x,path=/dev/video2" % (first + second))
    with Session(args, cameras=cameras) as session:
        session.play_tone()
        session.start_program()
        second_box = session.decline_and_next(session.wait_box(USE_DEVICE))
        assert second_box is not None, "declining the first camera ended the program"
        session.answer_box(second_box, "Return")
        window = session.main_window()
        wait_picture(session, window, grey_of(*second), "the second camera's picture")
        print("camera listed twice: declined once, the next box was the other camera of that name")
        session.quit_cleanly("duplicated camera")

    with Session(args, cameras=cameras) as session:
        session.start_program()
        boxes = session.decline_every_box()
        assert boxes == 2, f"{boxes} boxes for two cameras"
        print("every camera declined: two boxes for two cameras, one of them listed twice")


if __name__ == "__main__":
    sys.exit(run_cases(camera_modes, late_camera, changing_camera, duplicated_camera))
