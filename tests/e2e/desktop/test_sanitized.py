"""The real program built with AddressSanitizer and UBSan, through three short
runs: a webcam chosen (its raw mode converted and scaled), a tone in the
bars, a resize, full screen and back, Esc; an MJPEG camera (decoded)
whose stream fails while the sound server is killed and started again (the
bars follow the tone once it is back), Esc; a camera opened through
PipeWire, the sound through pipewire-pulse, Esc; and a PipeWire camera whose
publisher is killed while its box is up, published again and rebuilt while
its first pipeline's start and stop still hang, Esc.
Each must end with exit code 0, with no sanitizer report and no leak at
exit. The leaks suppressed are named by functions of system libraries that
allocate and keep the memory themselves; stacks are unwound in full so that
such a name cannot stand for one of ours."""

import os
import subprocess
import sys
import time

from e2e_session import USE_DEVICE, SCREEN_HEIGHT, SCREEN_WIDTH, Session, arguments, check_bars, grey_of, wait_until
from test_pipewire import kill_publisher

RGB = (200, 100, 50)
# Larger than the picture, so the frame tick resamples as well; the chains
# convert a raw mode and decode an MJPEG one.
CAMERAS = "Camera,640x480,30,c86432,modes=YUY2:640x480@30+YUY2:1280x720@10+MJPG:1280x720@30"
MJPEG_CAMERA = "Camera,640x480,30,c86432,modes=MJPG:640x480@30"
# YUY2 and JPEG move the grey of a uniform colour by a few steps.
TOLERANCE = 4

# Leaks of system libraries, each allocated and owned by the library alone.
# Each is matched by a function of that library which our code never calls,
# so it cannot hide a leak of ours.
SUPPRESSIONS = """\
# The D-Bus connection SDL opens at init: its read buffer lives on after
# SDL_Quit, since SDL leaves dbus_shutdown alone.
leak:_dbus_read
"""


def sanitized(program):
    """The program links the sanitizer runtime (otherwise this run proves
    nothing)."""
    linked = subprocess.run(["ldd", program], capture_output=True, text=True, timeout=20).stdout
    return "libasan" in linked


def sanitizer_logs(directory):
    found = {}
    for name in sorted(os.listdir(directory)):
        if name.startswith("sanitizer."):
            with open(os.path.join(directory, name), errors="replace") as log:
                found[name] = log.read()
    return found


def picture_in_bars(session, window, grey, left=0, top=0, scale=1.0):
    problems, _ = check_bars(session.client_shot(window), grey, {2}, left=left, top=top, scale_x=scale,
                             scale_y=scale, min_height=100, tolerance=TOLERANCE)
    return problems


def sanitize(session):
    """Sanitizer reports of the program go to files in the scratch
    directory; returns that directory."""
    logs = os.path.join(session.scratch, "sanitizer")
    os.makedirs(logs)
    suppressions = os.path.join(session.scratch, "lsan.supp")
    with open(suppressions, "w") as out:
        out.write(SUPPRESSIONS)
    prefix = os.path.join(logs, "sanitizer")
    session.env.update({
        "ASAN_OPTIONS": f"detect_leaks=1:log_path={prefix}:exitcode=23:detect_stack_use_after_return=1:"
                        "fast_unwind_on_malloc=0",
        "LSAN_OPTIONS": f"suppressions={suppressions}:print_suppressions=1",
        "UBSAN_OPTIONS": f"print_stacktrace=1:halt_on_error=1:log_path={prefix}",
        # GLib hands out objects from its own slabs, where a lost camera
        # element or caps would never be seen; plain malloc lets the leak
        # check see every GStreamer object the camera chain makes.
        "G_SLICE": "always-malloc",
        "G_DEBUG": "gc-friendly",
    })
    return logs


def start(session, grey):
    session.play_tone()
    session.start_program()
    # The sanitized program starts slowly.
    session.answer_box(session.wait_box(USE_DEVICE, timeout=60), "Return")
    window = session.main_window(timeout=60)
    try:
        wait_until("the camera through band 2", lambda: not picture_in_bars(session, window, grey), 30)
    except AssertionError as error:
        raise AssertionError(f"{error}: {'; '.join(picture_in_bars(session, window, grey)[:8])}")
    return window


def quit_and_judge(session, logs, what):
    assert session.program.poll() is None, f"{what}: lumenwick ended by itself:\n{session.program_output()}"
    session.xdotool("key", "--clearmodifiers", "Escape")
    # The leak check at exit takes a while.
    code = session.wait_exit(timeout=90)
    session.assert_nothing_left()
    reports = sanitizer_logs(logs)
    for name, text in reports.items():
        print(f"--- {name}\n{text}")
    unsuppressed = [name for name, text in reports.items() if "ERROR:" in text or "runtime error" in text]
    assert not unsuppressed, f"{what}: sanitizer reports in {unsuppressed}"
    assert code == 0, f"{what}: exit code {code}:\n{session.program_output()}"
    print(f"{what}: Esc gives exit code 0, no sanitizer report, no leak at exit")


def window_changes(args, grey):
    with Session(args, cameras=CAMERAS) as session:
        logs = sanitize(session)
        window = start(session, grey)
        print("camera chosen: the picture shows through band 2")

        # 800x480: a 400x240 canvas, stretched twice, picture from x = 80.
        session.xdotool("windowsize", window, "800", "480")
        wait_until("the 800x480 client area", lambda: session.geometry(window)[2:] == (800, 480), 20)
        wait_until("the picture at 800x480",
                   lambda: not picture_in_bars(session, window, grey, left=80, scale=2.0), 20)
        print("resized to 800x480")
        before = session.geometry(window)

        session.double_click("--window", window, "400", "240")
        session.wait_geometry(window, (0, 0, SCREEN_WIDTH, SCREEN_HEIGHT), 20)
        wait_until("the picture over the screen", lambda: not picture_in_bars(session, window, grey, scale=3.2), 20)
        session.double_click(str(SCREEN_WIDTH // 2), str(SCREEN_HEIGHT // 2))
        session.wait_geometry(window, before, 20)
        print("full screen and back")
        quit_and_judge(session, logs, "window changes")


def device_loss(args, grey):
    """The teardown after a failed camera stream, built again, and a sound
    server that was killed and started again."""
    with Session(args, cameras=MJPEG_CAMERA + ",error=60,recover") as session:
        logs = sanitize(session)
        window = start(session, grey)
        # 60 frames in, two seconds, the stream fails; its chain is built
        # again and the picture comes back.
        wait_until("the camera's chain built again",
                   lambda: session.program_output().count("virtual camera element made:") == 2, 30)
        wait_until("the camera back", lambda: not picture_in_bars(session, window, grey), 20)
        session.stop_sound()
        time.sleep(3)
        problems = picture_in_bars(session, window, grey)
        assert not problems, "after the losses: " + "; ".join(problems[:8])
        print("camera failed and back, sound server gone: the picture stays in the bars")
        session.stop_tone()
        session.start_sound()
        session.play_tone()
        wait_until("band 2 lit after the sound server restarted", lambda: not picture_in_bars(session, window, grey),
                   30)
        print("sound server started again: the bars follow the tone")
        quit_and_judge(session, logs, "device loss")


def through_pipewire(args, grey):
    with Session(args, pipewire=True) as session:
        logs = sanitize(session)
        session.publish_camera("PipeWire camera", RGB, path="/dev/video0")
        start(session, grey)
        print("camera opened through PipeWire: the picture shows through band 2")
        quit_and_judge(session, logs, "through PipeWire")


def stuck_pipewire_camera(args, grey):
    with Session(args, pipewire=True) as session:
        logs = sanitize(session)
        session.publish_camera("PipeWire camera", RGB)
        session.play_tone()
        session.start_program()
        box = session.wait_box(USE_DEVICE, timeout=60)
        kill_publisher(session)
        session.answer_box(box, "Return")
        window = session.main_window(timeout=60)
        session.publish_camera("PipeWire camera", RGB)
        # PipeWire's source gives up on the first pipeline half a minute in.
        wait_until("the camera rebuilt", lambda: not picture_in_bars(session, window, grey), 90)
        print("PipeWire camera stuck, published again: rebuilt, the picture shows through band 2")
        quit_and_judge(session, logs, "stuck PipeWire camera")


def main():
    args = arguments()
    assert sanitized(args.program), f"{args.program} is not built with AddressSanitizer"
    grey = grey_of(*RGB)
    window_changes(args, grey)
    device_loss(args, grey)
    through_pipewire(args, grey)
    stuck_pipewire_camera(args, grey)
    return 0


if __name__ == "__main__":
    sys.exit(main())
