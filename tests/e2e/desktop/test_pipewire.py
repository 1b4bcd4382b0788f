"""The program on a PipeWire desktop: a private session of PipeWire,
WirePlumber and pipewire-pulse serves the sound and the cameras.
- the bars follow a tone played through pipewire-pulse, and a camera that
  only PipeWire publishes is offered once and shows its picture;
- the whole PipeWire session killed and started again: the bars follow a
  tone in another band by themselves;
- a camera PipeWire owns, which GStreamer's V4L2 provider lists too, is
  offered once and opened through PipeWire, whichever of the two listings
  comes first: the picture is the one PipeWire delivers, and a second
  program takes frames of the same camera while the program shows it;
- with GStreamer's PipeWire plugin but no PipeWire running, the camera is
  opened through V4L2 as before;
- a PipeWire camera that cannot be linked once it is chosen (its publisher
  killed while the box is up, or no session manager running): the window
  comes within the usual wait and Esc still ends the program at once; a
  camera published again is rebuilt, its picture in the bars of the tone,
  and the program ends without PipeWire's plugin calling back into a device
  already gone;
- PipeWire itself hung before the start: the V4L2 listing's camera is
  offered within a second or so, and Esc ends the program at once."""

import os
import signal
import sys
import time

from e2e_session import USE_DEVICE, SATURATED_HEIGHTS, Session, check_bars, grey_of, run_cases, wait_until

# A colour drawn in YUY2 and turned back into RGB lands a few steps off.
YUV_TOLERANCE = 4


def band2_picture(session, window, grey):
    """What is wrong with the picture, if it is not `grey` in a saturated
    band 2 and black elsewhere."""
    problems, heights = check_bars(session.client_shot(window), grey, {2}, min_height=100, tolerance=YUV_TOLERANCE)
    if problems:
        return problems
    return None if heights.get(2) in SATURATED_HEIGHTS else f"band 2 lit {heights.get(2)} rows"


def wait_picture(session, window, grey, what, timeout=15):
    wrong = [None]

    def right():
        wrong[0] = band2_picture(session, window, grey)
        return wrong[0] is None
    try:
        wait_until(what, right, timeout)
    except AssertionError as error:
        said = wrong[0] if isinstance(wrong[0], str) else "; ".join(wrong[0][:8])
        raise AssertionError(f"{error}: {said}") from None


def pipewire_camera_and_sound(args):
    rgb = (200, 100, 50)
    with Session(args, pipewire=True) as session:
        session.publish_camera("PipeWire camera", rgb)
        started = time.monotonic()
        window = session.start_accepting_camera()
        wait_picture(session, window, grey_of(*rgb), "the PipeWire camera's picture in the bars of the tone")
        print(f"PipeWire: the tone through pipewire-pulse in band 2 and the camera's grey {grey_of(*rgb)} in it, "
              f"{time.monotonic() - started:.1f} s after the start")
        session.quit_cleanly("PipeWire camera")

    with Session(args, pipewire=True) as session:
        session.publish_camera("PipeWire camera", rgb)
        session.start_program()
        boxes = session.decline_every_box()
        assert boxes == 1, f"{boxes} boxes for the one camera PipeWire publishes"
        print("PipeWire: its one camera offered once")


def band_lit(session, window, grey, band, what):
    """Seconds until band alone is lit, in `grey`."""
    began = time.monotonic()

    def wrong():
        problems, _ = check_bars(session.client_shot(window), grey, {band}, min_height=100)
        return problems
    try:
        wait_until(f"band {band} lit {what}", lambda: not wrong(), 15)
    except AssertionError as error:
        raise AssertionError(f"{error}: {'; '.join(wrong()[:8])}") from None
    return time.monotonic() - began


def sound_session_restarts(args):
    grey = grey_of(200, 100, 50)
    with Session(args, cameras="Camera,320x240,30,c86432", pipewire=True) as session:
        window = session.start_accepting_camera()
        band_lit(session, window, grey, 2, "at start")
        session.stop_tone()
        session.restart_sound(down_seconds=1.0)
        # Coefficient 64 b + 32 is the centre of band b.
        session.play_tone(64 * 7 + 32)
        seconds = band_lit(session, window, grey, 7, "after PipeWire started again")
        print(f"PipeWire killed and started again 1 s later: band 7 follows the new tone {seconds:.1f} s after "
              "pipewire-pulse answered")
        session.quit_cleanly("PipeWire started again")


def camera_links(session, node):
    """The states of the links from the camera's node."""
    return [state for output, _, state in session.pipewire.links() if output == node]


# Where GStreamer lists the V4L2 side of the camera PipeWire owns: after
# PipeWire's listing, as their ranks put them, or ahead of it.
LISTING_ORDERS = [("PipeWire's listing first", ""), ("the V4L2 listing first", ",early")]


def shared_camera(args):
    # What the camera shows opened through V4L2, and through PipeWire.
    v4l2_rgb = (100, 150, 200)
    pipewire_rgb = (200, 100, 50)
    grey = grey_of(*pipewire_rgb)
    for order, option in LISTING_ORDERS:
        cameras = "Webcam,640x480,30,%02x%02x%02x,modes=YUY2:640x480@30,path=/dev/video0" % v4l2_rgb + option
        with Session(args, cameras=cameras, pipewire=True) as session:
            serial = session.publish_camera("Webcam", pipewire_rgb, path="/dev/video0")
            node = next(id for id, props in session.pipewire.nodes().items() if str(props["object.serial"]) == serial)
            window = session.start_accepting_camera()
            wait_picture(session, window, grey, f"{order}: the picture PipeWire delivers")
            assert "virtual camera Webcam" not in session.program_output(), \
                f"{order}: the camera was opened through V4L2:\n{session.program_output()}"
            assert camera_links(session, node) == ["active"], f"{order}: links from the camera: " \
                f"{camera_links(session, node)}"
            consumer = session.consume_camera(serial, 60)
            wait_until(f"{order}: two programs on the camera",
                       lambda: camera_links(session, node) == ["active", "active"] or consumer.poll() is not None, 20)
            code = consumer.wait(timeout=20)
            assert code == 0, f"{order}: the second program ended with code {code}"
            session.assert_running("while the second program used the camera")
            wait_picture(session, window, grey, f"{order}: the picture after the second program")
            wait_until(f"{order}: the second program's link gone, the program's kept",
                       lambda: camera_links(session, node) == ["active"], 10)
            print(f"{order}: opened through PipeWire (grey {grey}, not the V4L2 listing's {grey_of(*v4l2_rgb)}); "
                  "a second program took 60 frames of it meanwhile")
            session.quit_cleanly(f"shared camera, {order}")

        with Session(args, cameras=cameras, pipewire=True) as session:
            session.publish_camera("Webcam", pipewire_rgb, path="/dev/video0")
            session.start_program()
            boxes = session.decline_every_box()
            assert boxes == 1, f"{order}: {boxes} boxes for the one camera both providers list"
            print(f"{order}: the camera both providers list offered once")


def plugin_without_pipewire(args):
    rgb = (100, 150, 200)
    cameras = "Webcam,640x480,30,%02x%02x%02x,modes=YUY2:640x480@30,path=/dev/video0" % rgb
    with Session(args, cameras=cameras, plugins=["pipewire"]) as session:
        window = session.start_accepting_camera()
        wait_picture(session, window, grey_of(*rgb), "the V4L2 listing's picture")
        assert "virtual camera Webcam" in session.program_output(), "the camera was not opened through V4L2"
        print(f"PipeWire's plugin, no PipeWire: the camera opened through V4L2 (grey {grey_of(*rgb)})")
        session.quit_cleanly("PipeWire's plugin without PipeWire")


# From Yes to the window, for a camera whose start never ends: the wait for
# the camera to fail at once, and the load of a busy machine.
STUCK_WINDOW_WITHIN = 3.5
# From Esc to the exit while the camera's start is still stuck: the second
# the program promises for Esc (the camera's teardown gives up on it after
# half of that).
STUCK_EXIT_WITHIN = 1.0
# From the camera's return to its picture: PipeWire's source gives up on a
# stream nothing links after half a minute, and the camera is then looked for
# again.
STUCK_BACK_WITHIN = 60


def kill_publisher(session):
    publisher = session.publishers["PipeWire camera"]
    os.killpg(publisher.pid, signal.SIGKILL)
    publisher.wait(timeout=10)
    session.processes.remove(publisher)


def publish_again(session):
    session.publish_camera("PipeWire camera", (200, 100, 50))


# what breaks the camera while its box is up, what mends it later (None:
# nothing; WirePlumber started again does not link the program's stream)
STUCK_CAMERAS = [
    ("its publisher killed", kill_publisher, publish_again),
    ("no session manager", lambda session: session.pipewire.stop_session_manager(), None),
]


def stuck_camera(args):
    rgb = (200, 100, 50)
    for name, fault, mend in STUCK_CAMERAS:
        for then in ("Esc", "mend") if mend is not None else ("Esc",):
            with Session(args, pipewire=True) as session:
                session.publish_camera("PipeWire camera", rgb)
                window, waited = session.start_accepting_camera_timed(before_answer=fault)
                assert waited < STUCK_WINDOW_WITHIN, f"{name}: the window came {waited:.1f} s after Yes"
                print(f"stuck camera, {name}: the window came {waited:.1f} s after Yes")
                if then == "Esc":
                    session.assert_running(f"{name}, with the camera stuck")
                    took = session.seconds_to_quit(f"{name}, camera stuck", "Escape", timeout=10)
                    assert took < STUCK_EXIT_WITHIN, f"{name}: exit 0 {took:.2f} s after Esc"
                    session.assert_nothing_left()
                    print(f"stuck camera, {name}: exit 0 {took:.2f} s after Esc")
                    continue
                mend(session)
                mended = time.monotonic()
                wait_picture(session, window, grey_of(*rgb), f"{name}: the picture once mended",
                             timeout=STUCK_BACK_WITHIN)
                print(f"stuck camera, {name}: its picture in the bars {time.monotonic() - mended:.1f} s after "
                      "it was mended")
                session.quit_cleanly(f"stuck camera, {name}, mended")
                # A listing that leaves PipeWire's plugin calling back into
                # devices already gone says so here, and crashes at exit now
                # and then.
                said = [line for line in session.program_output().splitlines()
                        if "invalid unclassed pointer" in line or "gst_device_provider_device_remove" in line]
                assert not said, f"stuck camera, {name}, mended: PipeWire's plugin on gone devices:\n" + \
                    "\n".join(said)


# From the start to the camera's box with PipeWire frozen: the second the
# listing waits for PipeWire, and the load of a busy machine.
FROZEN_BOX_WITHIN = 4.0


def frozen_pipewire(args):
    cameras = "Webcam,640x480,30,6496c8,modes=YUY2:640x480@30,path=/dev/video0"
    with Session(args, cameras=cameras, pipewire=True) as session:
        session.publish_camera("PipeWire camera", (200, 100, 50))
        session.pipewire.freeze()
        try:
            started = time.monotonic()
            session.start_program()
            box = session.wait_box(USE_DEVICE)
            waited = time.monotonic() - started
            assert waited < FROZEN_BOX_WITHIN, f"frozen PipeWire: the camera's box came {waited:.1f} s after the start"
            session.answer_box(box, "Return")
            session.main_window()
            session.assert_running("with PipeWire frozen")
            assert "virtual camera Webcam" in session.program_output(), "the camera was not opened through V4L2"
            took = session.seconds_to_quit("PipeWire frozen", "Escape", timeout=10)
            assert took < STUCK_EXIT_WITHIN, f"frozen PipeWire: exit 0 {took:.2f} s after Esc"
            session.assert_nothing_left()
            print(f"frozen PipeWire: the V4L2 camera's box {waited:.1f} s after the start, its window after Yes, "
                  f"exit 0 {took:.2f} s after Esc")
        finally:
            session.pipewire.freeze(False)


if __name__ == "__main__":
    sys.exit(run_cases(pipewire_camera_and_sound, sound_session_restarts, shared_camera, plugin_without_pipewire,
                       frozen_pipewire, stuck_camera))
