"""Cameras whose listing no driver should send, and one nothing installed
can show:
- a caps string field that holds NULL is skipped: the camera is offered,
  accepted and shown;
- a 1.8 kB listing whose lists multiply into 18 million modes is chosen from
  at a bounded cost: the window comes as promptly as for a plain camera,
  the process stays small, the picture shows;
- a camera that offers only raw Bayer, which no installed element decodes:
  its box says so (it is larger than the box of the same name offering a
  camera that can be shown), standard error says so once, and the picture
  is black. Every run ends with exit code 0."""

import os
import sys
import time

from e2e_session import USE_DEVICE, Session, run_cases, check_bars, grey_of, wait_until

RGB = (200, 100, 50)
# The process, with its libraries, a camera at 320x240 and the picture,
# stays well under this; 18 million modes took 2.9 GB.
PEAK_MEMORY_MB = 300
UNDECODABLE_NOTE = "no installed GStreamer element can decode"


def huge_listing():
    formats = ["YUY2", "BGR", "NV12", "I420", "RGB", "UYVY", "BGRx", "RGBx"]
    widths = [160 + 8 * i for i in range(150)]
    heights = [120 + 6 * i for i in range(150)]
    rates = [f"{n}/1" for n in range(1, 101)]
    return (f"video/x-raw, format={{ {', '.join(formats)} }}, width={{ {', '.join(map(str, widths))} }}, "
            f"height={{ {', '.join(map(str, heights))} }}, framerate={{ {', '.join(rates)} }}")


# name, the listing's caps text
LISTINGS = [
    ("NULL format", "video/x-raw, format=(string)NULL, width=(int)320, height=(int)240, framerate=(fraction)30/1; "
                    "video/x-raw, format=(string){ YUY2, NULL }, width=(int)640, height=(int)480"),
    ("18 million modes", huge_listing()),
]


def peak_memory_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0


def hostile_listings(args):
    grey = grey_of(*RGB)
    for name, caps in LISTINGS:
        with Session(args) as session:
            listing = os.path.join(session.scratch, "listing.caps")
            with open(listing, "w") as out:
                out.write(caps)
            print(f"{name}: a listing of {len(caps)} bytes")
            session.env["LUMENWICK_VCAM_DEVICES"] = f"Camera,320x240,30,c86432,follow,listing={listing}"
            window, waited = session.start_accepting_camera_timed()
            print(f"{name}: the window {waited:.2f} s after the camera was accepted")
            assert waited < 4, f"{name}: the window came {waited:.1f} s after the camera was accepted"

            def lit():
                problems, heights = check_bars(session.client_shot(window), grey, {2}, min_height=100, tolerance=4)
                return heights if not problems else None
            wait_until(f"{name}: the camera through band 2", lit, 15)
            peak = peak_memory_mb(session.program.pid)
            print(f"{name}: picture shown; peak memory {peak:.0f} MB")
            assert peak < PEAK_MEMORY_MB, f"{name}: peak memory {peak:.0f} MB"
            session.quit_cleanly(name)


def box_size(args, name, options):
    """The size of the box offering a camera of this name, declined."""
    with Session(args) as session:
        session.env["LUMENWICK_VCAM_DEVICES"] = f"{name},320x240,30,c86432{options}"
        session.start_program()
        box = session.wait_box(USE_DEVICE)
        size = session.geometry(box)[2:]
        session.answer_box(box, "Escape")
        assert session.wait_exit() == 0
        return size


def undecodable_camera(args):
    name = "Bayer Camera"
    plain = box_size(args, name, "")
    with Session(args) as session:
        session.env["LUMENWICK_VCAM_DEVICES"] = f"{name},320x240,30,c86432,modes=BAYER:320x240@30"
        session.play_tone()
        session.start_program()
        box = session.wait_box(USE_DEVICE)
        noted = session.geometry(box)[2:]
        print(f"undecodable camera: its box is {noted[0]}x{noted[1]}, the same name's box {plain[0]}x{plain[1]}")
        assert noted[1] > plain[1] or noted[0] > plain[0], "the box of an undecodable camera says nothing more"
        session.answer_box(box, "Return")
        window = session.main_window()
        time.sleep(2)
        shot = session.client_shot(window)
        assert shot.black(), "the picture of a Bayer-only camera is lit"
        notes = [line for line in session.program_output().splitlines() if UNDECODABLE_NOTE in line]
        print(f"undecodable camera: standard error said {notes}")
        assert len(notes) == 1, f"{len(notes)} notes on standard error: {notes}"
        assert name in notes[0] and "video/x-bayer" in notes[0], notes[0]
        session.quit_cleanly("undecodable camera")


if __name__ == "__main__":
    sys.exit(run_cases(hostile_listings, undecodable_camera))
