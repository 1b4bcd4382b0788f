#!/usr/bin/env python3
"""End-to-end scenarios of lumenwick.exe under Wine, judged from
screenshots of the real program, and the probe of the backend's video half.

  scenarios.py probe --prefix DIR --probe EXE --camera-name NAME --picture HEADER --work DIR CASE...
  scenarios.py run SCENARIO --prefix DIR --exe EXE --work DIR
               [--camera-size WxH] [--picture HEADER] [--icon-map TXT]
               [--reference-box EXE] [--camera-name NAME]
  scenarios.py run SCENARIO --prefix DIR --zip ZIP --version-probe EXE
               --version X.Y.Z --work DIR [...]
               the download instead of --exe: the zip, its checksums and the
               exe's version resource checked, then the scenario run on the
               exe unpacked from it

Scenarios: no_camera (the "ERROR" box, OK, exit 0, no window), declined (the
offer box by the camera's name, No, exit 0, no window), camera (icon, black
in silence, band 2 lit by a tone in the camera's greys, full screen and back,
a wide window, Esc), scaled (a camera of another size), no_sound (no sound
server: black), closed (closing the window through a window manager);
webcam (the typical webcam's modes: the rule's mode, its picture), yuy2_only,
mjpg_only (the bind-failed box), late_resized (a late camera that changes
size), second_monitor (full screen on the monitor the window is on),
high_dpi (a prefix at 192 dpi), sound_restart (the sound server killed and
started again), sound_gone (Esc while the sound server is gone), log_off (the session's end runs the shutdown).
"""

import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from lumenwick_output import (BIND_FAILED_TEXT, NO_DEVICE, NO_DEVICE_TEXT, USE_DEVICE, WINDOW_TITLE,  # noqa: E402
                              grey_of, icon_pixels)
from rig import SCREEN_HEIGHT, SCREEN_WIDTH, wait_judged, wait_until  # noqa: E402
from download import unpack_download  # noqa: E402
from wine_prefix import Failure, end_wine, guarded, start_wine, wine_environment  # noqa: E402
from wine_session import Session  # noqa: E402

SCREEN = (SCREEN_WIDTH, SCREEN_HEIGHT)
PICTURE = (320, 240)
BAND2_COLUMNS = range(22, 30)


def probe(args):
    """Each case is the camera's modes, "=", and what the backend is to
    connect: WxH, or "unbound" when no mode can connect. A bare WxH is an
    RGB24 camera of that size; "noconfig:" before the modes hides the
    camera's IAMStreamConfig."""
    prefix = os.path.abspath(args.prefix)
    env = wine_environment(prefix)
    env["LUMENWICK_TEST_CAMERA_NAME"] = args.camera_name
    failed = []
    try:
        start_wine(prefix)
        for case in args.cases:
            modes, _, expected = case.rpartition("=")
            if not modes:
                modes = f"RGB24 {expected}@30"
            case_env = dict(env, LUMENWICK_TEST_CAMERA_JPEG=make_jpegs(args, modes))
            if modes.startswith("noconfig:"):
                modes = modes[len("noconfig:"):]
                case_env["LUMENWICK_TEST_CAMERA_NO_CONFIG"] = "1"
            case_env["LUMENWICK_TEST_CAMERA_MODES"] = modes
            # 8-bit YUV carries the colours to within a level or two.
            tolerance = "0" if all(m.strip().startswith("RGB24") for m in modes.split(",")) else "2"
            argv = ["unbound"] if expected == "unbound" else [*expected.split("x"), tolerance]
            result = subprocess.run(["wine", args.probe, *argv], env=case_env, timeout=120,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            print(f"--- camera {case}\n{result.stdout.decode(errors='replace')}")
            if result.returncode != 0:
                failed.append(case)
    finally:
        end_wine(prefix)
    if failed:
        raise Failure(f"the backend failed against the camera in {'; '.join(failed)}")


# ---------------------------------------------------------------------------
# Judging pictures

def read_picture_colours(header):
    text = open(header, encoding="utf-8").read()
    colours = {}
    for name in ("A", "B"):
        match = re.search(r"kColour" + name + r"\[3\]\s*=\s*\{(\d+),\s*(\d+),\s*(\d+)\}", text)
        if not match:
            raise Failure(f"no colour {name} in {header}")
        colours[name] = tuple(int(v) for v in match.groups())
    return colours


def check_band2(picture, colours, left=0, tolerance=0):
    """Only band 2's bar columns are lit, from the bottom up, in the
    camera's grey: colour A's above the middle row, colour B's below, each
    within `tolerance` (a camera sending YUV carries its colours to within a
    level or two). The picture's left edge is at `left` (bands beside a wide
    window's picture)."""
    lit = picture.lit()
    columns = sorted({x for x, _ in lit})
    band = [left + x for x in BAND2_COLUMNS]
    if columns != band:
        return f"lit columns {columns[:40]}, not {band}"
    top_a, bottom_b = grey_of(*colours["A"]), grey_of(*colours["B"])
    for x in band:
        rows = sorted(y for (px, y) in lit if px == x)
        if rows[-1] != PICTURE[1] - 1 or rows != list(range(rows[0], PICTURE[1])):
            return f"column {x} is lit in rows {rows[0]}..{rows[-1]}, not a bar from the bottom"
        if rows[0] == 0:
            return f"column {x} is lit in the top row"
        if rows[0] >= PICTURE[1] // 2:
            return f"column {x}'s bar reaches only row {rows[0]}: too low to show the top half"
        for y in rows:
            want = top_a if y < PICTURE[1] // 2 else bottom_b
            seen = lit[(x, y)]
            if seen[0] != seen[1] or seen[1] != seen[2] or abs(seen[0] - want) > tolerance:
                return f"pixel ({x}, {y}) is {lit[(x, y)]}, not grey {want}"
    return None


def wait_band2(session, area, colours, timeout, left=0, tolerance=0):
    wait_judged("band 2 lit as it should",
                lambda: check_band2(session.screenshot(area), colours, left, tolerance), timeout)


def greys_seen(session, area):
    """The greys of band 2's bar above and below the picture's middle row."""
    picture = session.screenshot(area)
    x = BAND2_COLUMNS[0]
    return picture.pixel(x, PICTURE[1] // 2 - 2)[0], picture.pixel(x, PICTURE[1] - 2)[0]


def check_window_icon(session, window, icon_map):
    """Wine gives the X window the class icon as _NET_WM_ICON (ARGB): its
    32x32 image must be the program's icon resource 101, and so must its
    16x16 one, the group's own small image."""
    out = session.run(["xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c", "=$0+", "_NET_WM_ICON"])
    if "=" not in out:
        return "the window has no icon"
    values = [int(v) for v in out.split("=", 1)[1].replace("\n", " ").split(",") if v.strip()]
    rows = icon_pixels(icon_map)
    seen = set()
    i = 0
    while i + 1 < len(values):
        width, height = values[i], values[i + 1]
        pixels = values[i + 2:i + 2 + width * height]
        i += 2 + width * height
        if (width, height) not in ((16, 16), (32, 32)):
            continue
        # The map pixel under each pixel's centre, as the icon tool scales.
        pick = [(2 * k + 1) * 32 // (2 * width) for k in range(width)]
        for y in range(height):
            for x in range(width):
                argb = pixels[y * width + x]
                alpha, rgb = argb >> 24, ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255)
                want = rows[pick[y]][pick[x]]
                if (want is None and alpha != 0) or (want is not None and (alpha != 255 or rgb != want)):
                    return f"{width}x{height} icon pixel ({x}, {y}) is {alpha:02x}{rgb}, not {want}"
        seen.add(width)
    return None if seen == {16, 32} else f"the window's icon has images of {sorted(seen)} pixels, not 16 and 32"


def check_black(picture):
    lit = picture.lit()
    if lit:
        (x, y), p = next(iter(lit.items()))
        return f"{len(lit)} pixels are not black, e.g. ({x}, {y}) = {p}"
    return None


def check_full_screen(picture, colours, screen=SCREEN):
    """The 320x240 picture stretched over the whole screen (or monitor, of
    `screen`'s size): band 2's bar, scaled, and nothing else."""
    sx = screen[0] / PICTURE[0]
    lit = picture.lit()
    if not lit:
        return "nothing is lit"
    allowed = {(grey_of(*colours["A"]),) * 3, (grey_of(*colours["B"]),) * 3}
    low, high = int(BAND2_COLUMNS[0] * sx) - 1, int((BAND2_COLUMNS[-1] + 1) * sx) + 1
    for (x, y), p in lit.items():
        if not low <= x <= high:
            return f"pixel ({x}, {y}) is lit outside band 2's stretched columns {low}..{high}"
        if p not in allowed:
            return f"pixel ({x}, {y}) is {p}, not one of the camera's greys"
    if max(y for _, y in lit) < screen[1] - 4:
        return "the bar does not reach the bottom of the screen"
    return None


def reference_box(session, args, text, caption, buttons):
    """Where the system draws a box of these texts, and what it looks like."""
    session.start_program(args.reference_box, {"LUMENWICK_TEST_BOX_TEXT": text,
                                               "LUMENWICK_TEST_BOX_CAPTION": caption,
                                               "LUMENWICK_TEST_BOX_TYPE": buttons}, "reference_box.log")
    box = session.wait_window(caption, 90)
    time.sleep(0.5)  # let it finish drawing
    area = session.geometry(box)
    picture = session.screenshot(area)
    session.press("Return", window=box)
    if session.wait_exit(30) != 0:
        raise Failure("the reference box failed")
    session.program = None
    return area, picture


def check_same_box(session, box, reference):
    """The program's box shows the expected texts: it is drawn exactly like
    the reference box (same place, size and pixels)."""
    area, picture = reference
    time.sleep(0.5)
    seen = session.geometry(box)
    if seen != area:
        raise Failure(f"the box is at {seen}, the expected texts' box at {area}: its text differs")
    seen_picture = session.screenshot(area)
    if seen_picture.data != picture.data:
        # Both kept for a look: the program's box and the expected one.
        for name, shot in (("box-seen.ppm", seen_picture), ("box-expected.ppm", picture)):
            with open(os.path.join(session.scratch, name), "wb") as out:
                out.write(b"P6 %d %d 255\n" % (shot.width, shot.height) + shot.data)
        raise Failure("the box is drawn differently from one with the expected texts "
                      "(box-seen.ppm, box-expected.ppm)")


# ---------------------------------------------------------------------------
# Scenarios

def scenario_no_camera(session, args):
    reference = reference_box(session, args, NO_DEVICE_TEXT, NO_DEVICE, "ok")
    session.start_program(args.exe, {})
    box = session.wait_window(NO_DEVICE, 90, forbidden=WINDOW_TITLE)
    check_same_box(session, box, reference)
    print("the box says there is no video capture device")
    session.end_with_last_box(box, "the box")


def scenario_declined(session, args):
    reference = reference_box(session, args, args.camera_name, USE_DEVICE, "yesno")
    session.start_program(args.exe, {"LUMENWICK_TEST_CAMERA_SIZE": args.camera_size})
    box = session.wait_window(USE_DEVICE, 90, forbidden=WINDOW_TITLE)
    check_same_box(session, box, reference)
    print("the camera is offered by its friendly name")
    session.press("Tab", "Return", window=box)  # from Yes, the default button, to No

    def ended():
        if session.windows_named(WINDOW_TITLE):
            raise Failure("a main window appeared although the only camera was declined")
        return session.program.poll() is not None
    wait_until("the program to end", ended, 30, interval=0.2)
    code = session.wait_exit(5)
    if code != 0:
        raise Failure(f"exit code {code}")


def camera_environment(args, **camera):
    """The test camera's settings for a run: its size, and whatever else the
    scenario gives (LUMENWICK_TEST_CAMERA_<NAME>), logging to the work
    directory's camera.log."""
    env = {"LUMENWICK_TEST_CAMERA_SIZE": args.camera_size,
           "LUMENWICK_TEST_CAMERA_LOG": os.path.join(os.path.abspath(args.work), "camera.log")}
    env.update({f"LUMENWICK_TEST_CAMERA_{name.upper()}": value for name, value in camera.items()})
    return env


def camera_log(args):
    try:
        with open(os.path.join(os.path.abspath(args.work), "camera.log"), encoding="utf-8") as log:
            return [line.strip() for line in log]
    except FileNotFoundError:
        return []


def open_camera(session, args, client=PICTURE, **camera):
    session.start_program(args.exe, camera_environment(args, **camera))
    box = session.wait_window(USE_DEVICE, 90, forbidden=WINDOW_TITLE)
    session.press("Return", window=box)  # Yes
    window = session.wait_window(WINDOW_TITLE, 30)
    area = session.geometry(window)
    # Wine draws no frame itself (and openbox frames the client from
    # outside): the X window is the client area.
    if area[2:] != client:
        raise Failure(f"the client area is {area[2]}x{area[3]}, not {client[0]}x{client[1]}")
    return window, area


def open_lit_camera(session, args, tolerance=0, **camera):
    """The program on the camera, its picture lit in band 2 by the tone:
    (window, area, the picture's colours)."""
    colours = read_picture_colours(args.picture)
    window, area = open_camera(session, args, **camera)
    session.start_tone()
    wait_band2(session, area, colours, 20, tolerance=tolerance)
    return window, area, colours


def expect_black(session, area, what):
    problem = check_black(session.screenshot(area))
    if problem:
        raise Failure(f"{what} the picture is not black: {problem}")


def quit_with_escape(session, window):
    session.quit_with("Esc", "Escape", window=window, timeout=30)


def scenario_camera(session, args):
    colours = read_picture_colours(args.picture)
    window, area = open_camera(session, args)
    problem = check_window_icon(session, window, args.icon_map)
    if problem:
        raise Failure(problem)
    print("the window carries icon 101, its 16 and 32 pixel images")

    # Silence: the sound blocks arrive (Wine's first after up to 2 s) and
    # light nothing.
    time.sleep(4)
    expect_black(session, area, "without sound")

    session.start_tone()
    wait_band2(session, area, colours, 20)
    print("band 2 lit in the camera's greys")

    session.double_click_window(window)
    session.wait_geometry(window, (0, 0) + SCREEN, 10)
    wait_judged("the stretched picture over the whole screen",
                lambda: check_full_screen(session.screenshot(), colours), 10)
    print("full screen shows the stretched picture")

    session.double_click_window(window)
    session.wait_geometry(window, area, 10)
    wait_band2(session, area, colours, 10)
    print("back in the window where it was")

    # A window twice as wide as 4:3 gives a 640x240 canvas with the picture
    # in the middle: drawn 1:1, with black bands of 160 columns either side.
    session.xdotool("windowsize", window, str(2 * PICTURE[0]), str(PICTURE[1]))
    wide = area[:2] + (2 * PICTURE[0], PICTURE[1])
    session.wait_geometry(window, wide, 10)
    wait_band2(session, wide, colours, 10, left=PICTURE[0] // 2)
    print("a wide window shows the picture centred between black bands")

    quit_with_escape(session, window)


def scenario_no_sound(session, args):
    # No sound server at all (PULSE_SERVER names a socket nobody serves):
    # the program runs on, and nothing lights the mask.
    window, area = open_camera(session, args)
    time.sleep(4)
    expect_black(session, area, "without sound input")
    print("without sound input the window shows a black picture")
    quit_with_escape(session, window)


def scenario_closed(session, args):
    # Closing the window through a window manager (openbox's Alt+F4) goes
    # the default way to WM_DESTROY, which ends the program like Esc.
    window, _ = open_camera(session, args)
    session.quit_with("closing the window", "alt+F4", window=window, timeout=30)


def scenario_scaled(session, args):
    window, _, _ = open_lit_camera(session, args)
    print(f"a {args.camera_size} camera, scaled, lights band 2 in its greys")
    quit_with_escape(session, window)


# A webcam as most are: large YUY2 at a low rate, a small one at full
# rate, MJPG for the sizes between.
TYPICAL_WEBCAM = "YUY2 1920x1080@5,YUY2 640x480@30,MJPG 1280x720@30"


def make_jpegs(args, sizes):
    """The MJPG modes' frames: the test picture as JPEG at each size (a list,
    or the MJPG modes of a camera's mode list), made by ImageMagick; the
    folder for LUMENWICK_TEST_CAMERA_JPEG."""
    if isinstance(sizes, str):
        sizes = [tuple(int(v) for v in re.match(r"\s*MJPG (\d+)x(\d+)", mode).groups())
                 for mode in sizes.split(",") if re.match(r"\s*MJPG ", mode)]
    colours = read_picture_colours(args.picture)
    folder = os.path.join(os.path.abspath(args.work) + "-jpeg")
    os.makedirs(folder, exist_ok=True)
    for width, height in sizes:
        top, bottom = ("#%02x%02x%02x" % colours[name] for name in ("A", "B"))
        subprocess.run(["convert", "-size", f"{width}x{height // 2}", f"xc:{top}", "-size",
                        f"{width}x{height - height // 2}", f"xc:{bottom}", "-append", "-quality", "95",
                        os.path.join(folder, f"{width}x{height}.jpg")], check=True, timeout=60)
    return folder


def connected_mode(args):
    """The mode of the test camera's last connection, from its log."""
    modes = [line.split(" ", 1)[1] for line in camera_log(args) if line.startswith("connected ")]
    return modes[-1] if modes else None


def scenario_webcam(session, args):
    # The rule takes the smallest mode of at least 320x240 at 25 fps or
    # more, raw before compressed: YUY2 640x480 at 30, converted to RGB.
    colours = read_picture_colours(args.picture)
    window, area = open_camera(session, args, modes=TYPICAL_WEBCAM,
                               jpeg=make_jpegs(args, [(1280, 720)]))
    mode = connected_mode(args)
    if mode != "YUY2 640x480@30":
        raise Failure(f"the camera connected as {mode}, not YUY2 640x480@30 (log: {camera_log(args)})")
    print(f"the typical webcam connects as {mode}")
    session.start_tone()
    wait_band2(session, area, colours, 20, tolerance=2)
    top, bottom = greys_seen(session, area)
    print(f"band 2 lit in greys {top} (colour A, grey {grey_of(*colours['A'])}) and {bottom} "
          f"(colour B, grey {grey_of(*colours['B'])})")
    quit_with_escape(session, window)


def scenario_yuy2_only(session, args):
    window, _, _ = open_lit_camera(session, args, tolerance=2, modes="YUY2 1280x720@10,YUY2 640x480@15")
    print(f"a YUY2-only camera connects as {connected_mode(args)}")
    print("and shows its picture in the camera's greys")
    quit_with_escape(session, window)


def scenario_mjpg_only(session, args):
    # This Wine (Debian's, with its GStreamer packages) has no DirectShow
    # MJPEG decoder: no mode connects, so the camera fails to bind; with no
    # other camera the program ends, exit 0, without a window.
    reference = reference_box(session, args, BIND_FAILED_TEXT, NO_DEVICE, "ok")
    session.start_program(args.exe, camera_environment(args, modes="MJPG 1280x720@30,MJPG 640x480@30",
                                                       jpeg=make_jpegs(args, [(1280, 720), (640, 480)])))
    box = session.wait_window(USE_DEVICE, 90, forbidden=WINDOW_TITLE)
    session.press("Return", window=box)  # Yes
    box = session.wait_window(NO_DEVICE, 30, forbidden=WINDOW_TITLE)
    check_same_box(session, box, reference)
    print("an MJPG-only camera, which this Wine cannot decode, fails to bind, and the box says so")
    session.end_with_last_box(box, "the bind failure")


def scenario_late_resized(session, args):
    # The first frame 3 s late, then from frame 40 on twice the size with
    # the halves swapped: the new frames are shown whole, scaled into the
    # block the core was told of.
    window, area, colours = open_lit_camera(session, args, modes="RGB24 320x240@30", delay="3000",
                                            change="640x480 40")
    wait_until("the camera's change of size", lambda: any(line.startswith("changed to") for line in
                                                          camera_log(args)), 20)
    swapped = {"A": colours["B"], "B": colours["A"]}
    wait_band2(session, area, swapped, 10)
    print("a late camera that then doubles its size keeps its picture whole")
    quit_with_escape(session, window)


# The Xorg dummy's two monitors: the primary, and a smaller one to its right.
MONITORS = [(0, 0, 1024, 768), (1024, 0, 800, 600)]


def scenario_second_monitor(session, args):
    colours = read_picture_colours(args.picture)
    window, _ = open_camera(session, args)
    session.xdotool("windowmove", window, "1200", "100")
    area = (1200, 100) + PICTURE
    session.wait_geometry(window, area, 10)
    session.start_tone()
    wait_band2(session, area, colours, 20)
    session.double_click_window(window)
    monitor = tuple(MONITORS[1])
    session.wait_geometry(window, monitor, 10)
    wait_judged("the stretched picture over the second monitor",
                lambda: check_full_screen(session.screenshot(monitor), colours, monitor[2:]), 10)
    print("full screen covers the second monitor, where the window is")
    session.double_click_window(window)
    session.wait_geometry(window, area, 10)
    print("and the window comes back where it was")
    quit_with_escape(session, window)


def scenario_high_dpi(session, args):
    # 192 dots per inch: the first window is twice the picture.
    colours = read_picture_colours(args.picture)
    window, area = open_camera(session, args, client=(2 * PICTURE[0], 2 * PICTURE[1]))
    print("at 192 dpi the first window's client area is 640x480")
    session.start_tone()
    wait_judged("the doubled picture", lambda: check_doubled(session.screenshot(area), colours), 20)
    quit_with_escape(session, window)


def check_doubled(picture, colours):
    """Band 2 lit, each picture pixel drawn as 2x2."""
    lit = picture.lit()
    columns = sorted({x for x, _ in lit})
    band = [x for c in BAND2_COLUMNS for x in (2 * c, 2 * c + 1)]
    if columns != band:
        return f"lit columns {columns[:40]}, not {band}"
    allowed = {(grey_of(*colours[name]),) * 3 for name in ("A", "B")}
    wrong = [(xy, p) for xy, p in lit.items() if p not in allowed]
    return f"pixel {wrong[0][0]} is {wrong[0][1]}, not one of the camera's greys" if wrong else None


def scenario_sound_restart(session, args):
    window, area, colours = open_lit_camera(session, args)
    session.stop_tone()
    session.restart_sound(down_seconds=2)
    # Bars that froze when the server died would stay lit: the silence of
    # the new server must bring them down first.
    wait_judged("the bars to fall in the new server's silence", lambda: check_black(session.screenshot(area)), 30)
    session.start_tone()
    wait_band2(session, area, colours, 20)
    print("the bars come back after the sound server was killed and started again")
    quit_with_escape(session, window)


def scenario_sound_gone(session, args):
    # The sound server killed and not back: the program goes on, and Esc
    # still ends it at once, whatever the reopening of the input is doing.
    window, _, _ = open_lit_camera(session, args)
    session.stop_tone()
    session.stop_sound()
    time.sleep(5)
    session.assert_running("with the sound server gone")
    started = time.monotonic()
    session.quit_with("Esc with the sound server gone", "Escape", window=window, timeout=5)
    print(f"with the sound server gone, Esc ends the program in {time.monotonic() - started:.1f} s")


def scenario_log_off(session, args):
    # The session ends (wineboot's end of session, as at log-off): the
    # program runs its shutdown, whose last step stops the camera's graph.
    window, _ = open_camera(session, args)
    time.sleep(1)
    subprocess.run(["wine", "wineboot", "--end-session"], env=session.environment(), timeout=60,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    code = session.wait_exit(30)
    if "stopped" not in camera_log(args):
        raise Failure(f"the camera was never stopped (log: {camera_log(args)})")
    if code != 0:
        raise Failure(f"exit code {code}")
    print("at log-off the program stops its camera and ends with 0")


SCENARIOS = {"no_camera": scenario_no_camera, "declined": scenario_declined, "camera": scenario_camera,
             "scaled": scenario_scaled, "no_sound": scenario_no_sound, "closed": scenario_closed,
             "webcam": scenario_webcam, "yuy2_only": scenario_yuy2_only, "mjpg_only": scenario_mjpg_only,
             "late_resized": scenario_late_resized, "second_monitor": scenario_second_monitor,
             "high_dpi": scenario_high_dpi, "sound_restart": scenario_sound_restart,
             "sound_gone": scenario_sound_gone, "log_off": scenario_log_off}


def run_scenario(args):
    prefix = os.path.abspath(args.prefix)
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        raise Failure(f"no Wine prefix at {prefix}")
    if args.zip:
        args.exe = unpack_download(args, prefix)
    with Session(args.work, prefix, sound=args.scenario != "no_sound",
                 window_manager=args.scenario == "closed",
                 monitors=MONITORS if args.scenario == "second_monitor" else None) as session:
        SCENARIOS[args.scenario](session, args)
    print(f"{args.scenario}: passed")


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("probe")
    p.add_argument("--prefix", required=True)
    p.add_argument("--probe", required=True)
    p.add_argument("--camera-name", required=True)
    p.add_argument("--picture", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("cases", nargs="+", help="MODES=WxH, MODES=unbound or WxH")
    p = commands.add_parser("run")
    p.add_argument("scenario", choices=sorted(SCENARIOS))
    p.add_argument("--prefix", required=True)
    what = p.add_mutually_exclusive_group(required=True)
    what.add_argument("--exe")
    what.add_argument("--zip", help="the download; needs --version-probe and --version")
    p.add_argument("--version-probe")
    p.add_argument("--version")
    p.add_argument("--work", required=True)
    p.add_argument("--camera-size", default="320x240")
    p.add_argument("--picture")
    p.add_argument("--icon-map")
    p.add_argument("--reference-box")
    p.add_argument("--camera-name")
    args = parser.parse_args()
    return guarded({"probe": probe, "run": run_scenario}[args.command], args)


if __name__ == "__main__":
    sys.exit(main())
