#!/usr/bin/env python3
"""End-to-end tests of lumenwick.exe under Wine.

Every run brings the shared rig's private desktop (tests/e2e/rig.py: its
own X server, PulseAudio with a null sink whose monitor is the default
source, openbox where a scenario needs one) and a Wine prefix of the test
tree's own; everything it starts is ended before it returns, and every wait
is bounded.

  lumenwick_wine.py prefix DIR [--camera-dll DLL --camera-name NAME] [--keep-server]
  lumenwick_wine.py remove DIR
  lumenwick_wine.py probe --prefix DIR --probe EXE --camera-name NAME SIZE...
  lumenwick_wine.py run SCENARIO --prefix DIR --exe EXE --work DIR
                    [--camera-size WxH] [--picture HEADER] [--icon-map TXT]
                    [--reference-box EXE] [--camera-name NAME]
  lumenwick_wine.py run SCENARIO --prefix DIR --zip ZIP --version-probe EXE
                    --version X.Y.Z --work DIR [...]
                    the download instead of --exe: the zip, its checksums
                    and the exe's version resource checked, then the
                    scenario run on the exe unpacked from it

Scenarios: no_camera (the "ERROR" box, OK, exit 0, no window), declined (the
offer box by the camera's name, No, exit 0, no window), camera (icon, black
in silence, band 2 lit by a tone in the camera's greys, full screen and back,
a wide window, Esc), scaled (a camera of another size), no_sound (no sound
server: black), closed (closing the window through a window manager).
"""

import argparse
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from lumenwick_output import NO_DEVICE, NO_DEVICE_TEXT, USE_DEVICE, WINDOW_TITLE, grey_of, icon_pixels  # noqa: E402
from rig import SCREEN_HEIGHT, SCREEN_WIDTH, Rig, processes, wait_judged, wait_until  # noqa: E402

SCREEN = (SCREEN_WIDTH, SCREEN_HEIGHT)
PICTURE = (320, 240)
# The centre of band 2 (about 861 Hz), loud enough for its bar to reach
# above the picture's middle row.
TONE = (160, 0.8)
BAND2_COLUMNS = range(22, 30)


class Failure(AssertionError):
    pass


def locale_directory(prefix):
    """Where make_prefix puts the Unix locale that the scenarios' Wine takes
    its UI language from: Japanese, so that the exe shows its own texts (in
    an English UI it shows its English catalog). Made for the prefix, as a
    machine need not have it."""
    return prefix + ".locales"


def wine_environment(prefix):
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", LANG="C.UTF-8",
               LC_MESSAGES="ja_JP.UTF-8", LOCPATH=locale_directory(prefix))
    # Either would win over LC_MESSAGES.
    env.pop("LC_ALL", None)
    env.pop("LANGUAGE", None)
    env.pop("DISPLAY", None)
    return env


def run(command, env, timeout, check=True):
    result = subprocess.run(command, env=env, timeout=timeout, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if check and result.returncode != 0:
        raise Failure(f"{command[0]} failed ({result.returncode}): {result.stderr.decode(errors='replace')[-500:]}")
    return result.stdout.decode(errors="replace")


def start_wine(prefix, env=None):
    """Starts the prefix's server and its system programs, to stay until
    end_wine. Debian's wineserver ends as soon as its last program has (-p0):
    a program started just then connects to a server on its way out, and Wine
    ends it before it runs ("wine client error:0: recvmsg: Connection reset
    by peer", or "write: Bad file descriptor"). Every program of a run on one
    server leaves no such moment. `env` is that of the programs to come (the
    desktop program takes its display from it)."""
    env = env or wine_environment(prefix)
    end_wine(prefix)
    # Both stay behind with whatever output they were given: no pipe that
    # this script, or CTest, would wait on until they end.
    for command in (["wineserver", "-p"], ["wine", "wineboot"]):
        code = subprocess.run(command, env=env, timeout=120, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        if code != 0:
            raise Failure(f"{' '.join(command)} failed ({code})")


def end_wine(prefix):
    """Ends every process of the prefix and waits for its server to be gone:
    `-k` only asks, and a program started meanwhile would join the dying
    server and end with it."""
    for option in ("-k", "-w"):
        try:
            subprocess.run(["wineserver", option], env=wine_environment(prefix), timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            pass


# ---------------------------------------------------------------------------
# The prefix

def wine_processes(prefix):
    """Ids of the Wine processes (loader or server) started for `prefix`."""
    wanted = f"WINEPREFIX={prefix}".encode()
    found = []
    for process in processes():
        try:
            exe = os.path.basename(os.readlink(f"/proc/{process.pid}/exe"))
            with open(f"/proc/{process.pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if exe.startswith("wine") and wanted in environ:
            found.append(process.pid)
    return found


def remove_directory(prefix):
    """Removes a prefix once nothing of it runs any more: a server of the old
    prefix would otherwise live on, writing its registry into the new one.
    Two Wine programs starting at once on a prefix not made yet each make a
    server directory of their own, and one of them fails at once ("chdir to
    .../server-...: No such file or directory"): still running programs of
    the prefix (another test run in this build tree) fail here instead."""
    if os.path.isdir(prefix):
        end_wine(prefix)
    left = wine_processes(prefix)
    if left:
        raise Failure(f"Wine processes {left} of {prefix} still run after wineserver -k: "
                      "another test run in this build tree?")
    shutil.rmtree(prefix, ignore_errors=True)
    if os.path.exists(prefix):
        raise Failure(f"could not remove {prefix}")


def make_prefix(args):
    prefix = os.path.abspath(args.directory)
    remove_directory(prefix)
    os.makedirs(os.path.dirname(prefix), exist_ok=True)  # Wine makes the prefix itself, not its parents
    locales = locale_directory(prefix)
    shutil.rmtree(locales, ignore_errors=True)
    os.makedirs(locales)
    # localedef may warn (exit 1) about glibc's own sources; the locale is made all the same.
    subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", os.path.join(locales, "ja_JP.UTF-8")],
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    if not os.path.isdir(os.path.join(locales, "ja_JP.UTF-8")):
        raise Failure("localedef could not make ja_JP.UTF-8 (package locales)")
    env = wine_environment(prefix)
    keep = False
    try:
        # wineboot's own server, gone (and the prefix written) before any
        # other program starts.
        boot = subprocess.run(["wineboot", "-i"], env=env, timeout=240, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        run(["wineserver", "-w"], env, timeout=120, check=False)
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            raise Failure(f"wineboot made no prefix in {prefix} (exit {boot.returncode}; "
                          f"prefix holds {sorted(os.listdir(prefix)) if os.path.isdir(prefix) else 'nothing'}): "
                          f"{boot.stdout.decode(errors='replace')[-800:]}")
        start_wine(prefix)
        # Wine's own fonts lack Japanese glyphs; the box texts fall back on
        # "MS UI Gothic", which IPAGothic stands in for.
        run(["wine", "reg", "add", r"HKCU\Software\Wine\Fonts\Replacements", "/v", "MS UI Gothic",
             "/t", "REG_SZ", "/d", "IPAGothic", "/f"], env, timeout=60)
        if args.camera_dll:
            dll = run(["winepath", "-w", os.path.abspath(args.camera_dll)], env, timeout=60).strip()
            env["LUMENWICK_TEST_CAMERA_NAME"] = args.camera_name
            run(["wine", "regsvr32", "/s", dll], env, timeout=60)
        keep = args.keep_server
    finally:
        if not keep:
            end_wine(prefix)  # which writes the registry out
    print(f"prefix ready: {prefix}" + (", its server running" if keep else ""))


def remove_prefix(args):
    remove_directory(os.path.abspath(args.directory))
    shutil.rmtree(locale_directory(os.path.abspath(args.directory)), ignore_errors=True)


def probe(args):
    prefix = os.path.abspath(args.prefix)
    env = wine_environment(prefix)
    env["LUMENWICK_TEST_CAMERA_NAME"] = args.camera_name
    failed = []
    try:
        start_wine(prefix)
        for size in args.sizes:
            width, height = size.split("x")
            env["LUMENWICK_TEST_CAMERA_SIZE"] = size
            result = subprocess.run(["wine", args.probe, width, height], env=env, timeout=120,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            print(f"--- camera {size}\n{result.stdout.decode(errors='replace')}")
            if result.returncode != 0:
                failed.append(size)
    finally:
        end_wine(prefix)
    if failed:
        raise Failure(f"the backend failed against the camera at {', '.join(failed)}")


# ---------------------------------------------------------------------------
# One session: the rig's desktop, the prefix's server, the program

class Session(Rig):
    """The rig (openbox only with window_manager; no sound server at all
    without sound) and the prefix's Wine server, started on its display."""

    def __init__(self, work, prefix, sound=True, window_manager=False):
        super().__init__(scratch=work, sound=sound, window_manager=window_manager)
        self.prefix = prefix

    def start(self):
        super().start()
        start_wine(self.prefix, self.environment())

    def close(self):
        self.stop_tone()
        end_wine(self.prefix)
        super().close()

    def environment(self):
        """A Wine program's: the prefix's, on the rig's display and sound server."""
        env = wine_environment(self.prefix)
        env.update({name: self.env[name] for name in ("DISPLAY", "XDG_RUNTIME_DIR", "PULSE_SERVER")})
        return env

    def start_program(self, exe, extra_env, log_name="program.log"):
        self.launch(["wine", exe], dict(self.environment(), **extra_env), log_name)

    def start_tone(self):
        self.play_tone(*TONE)

    def double_click_window(self, window):
        x, y, width, height = self.geometry(window)
        self.double_click(x + width // 2, y + height // 2, settle=0)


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


def check_band2(picture, colours, left=0):
    """Only band 2's bar columns are lit, from the bottom up, in the
    camera's grey: colour A's above the middle row, colour B's below. The
    picture's left edge is at `left` (bands beside a wide window's picture)."""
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
            if lit[(x, y)] != (want, want, want):
                return f"pixel ({x}, {y}) is {lit[(x, y)]}, not grey {want}"
    return None


def wait_band2(session, area, colours, timeout, left=0):
    wait_judged("band 2 lit as it should", lambda: check_band2(session.screenshot(area), colours, left), timeout)


def check_window_icon(session, window, icon_map):
    """Wine gives the X window the class icon as _NET_WM_ICON (ARGB): its
    32x32 image must be the program's icon resource 101."""
    out = session.run(["xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c", "=$0+", "_NET_WM_ICON"])
    if "=" not in out:
        return "the window has no icon"
    values = [int(v) for v in out.split("=", 1)[1].replace("\n", " ").split(",") if v.strip()]
    expected = icon_pixels(icon_map)
    i = 0
    while i + 1 < len(values):
        width, height = values[i], values[i + 1]
        pixels = values[i + 2:i + 2 + width * height]
        i += 2 + width * height
        if (width, height) != (32, 32):
            continue
        for y in range(32):
            for x in range(32):
                argb = pixels[y * 32 + x]
                alpha, rgb = argb >> 24, ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255)
                want = expected[y][x]
                if (want is None and alpha != 0) or (want is not None and (alpha != 255 or rgb != want)):
                    return f"icon pixel ({x}, {y}) is {alpha:02x}{rgb}, not {want}"
        return None
    return "the window's icon has no 32x32 image"


def check_black(picture):
    lit = picture.lit()
    if lit:
        (x, y), p = next(iter(lit.items()))
        return f"{len(lit)} pixels are not black, e.g. ({x}, {y}) = {p}"
    return None


def check_full_screen(picture, colours):
    """The 320x240 picture stretched over the whole screen: band 2's bar,
    scaled, and nothing else."""
    sx = SCREEN[0] / PICTURE[0]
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
    if max(y for _, y in lit) < SCREEN[1] - 4:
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
    if session.screenshot(area).data != picture.data:
        raise Failure("the box is drawn differently from one with the expected texts")


# ---------------------------------------------------------------------------
# Scenarios

def scenario_no_camera(session, args):
    reference = reference_box(session, args, NO_DEVICE_TEXT, NO_DEVICE, "ok")
    session.start_program(args.exe, {})
    box = session.wait_window(NO_DEVICE, 90, forbidden=WINDOW_TITLE)
    check_same_box(session, box, reference)
    print("the box says there is no video capture device")
    session.press("Return", window=box)
    code = session.wait_exit(30)
    if session.windows_named(WINDOW_TITLE):
        raise Failure("a main window exists after the box")
    if code != 0:
        raise Failure(f"exit code {code}")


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


def open_camera(session, args):
    session.start_program(args.exe, {"LUMENWICK_TEST_CAMERA_SIZE": args.camera_size})
    box = session.wait_window(USE_DEVICE, 90, forbidden=WINDOW_TITLE)
    session.press("Return", window=box)  # Yes
    window = session.wait_window(WINDOW_TITLE, 30)
    area = session.geometry(window)
    # Wine draws no frame itself (and openbox frames the client from
    # outside): the X window is the client area.
    if area[2:] != PICTURE:
        raise Failure(f"the client area is {area[2]}x{area[3]}, not {PICTURE[0]}x{PICTURE[1]}")
    return window, area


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
    print("the window carries icon 101")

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
    colours = read_picture_colours(args.picture)
    window, area = open_camera(session, args)
    session.start_tone()
    wait_band2(session, area, colours, 20)
    print(f"a {args.camera_size} camera, scaled, lights band 2 in its greys")
    quit_with_escape(session, window)


# ---------------------------------------------------------------------------
# The download: the zip a user gets

def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def coff_symbols_and_long_names(path):
    """(symbol count, section names that point into the string table) of a
    PE file: both are empty once the file is stripped."""
    with open(path, "rb") as f:
        data = f.read()
    pe = int.from_bytes(data[0x3C:0x40], "little")
    if data[pe:pe + 4] != b"PE\0\0":
        raise Failure(f"{path} is not a PE file")
    sections = int.from_bytes(data[pe + 6:pe + 8], "little")
    symbols = int.from_bytes(data[pe + 12:pe + 16], "little")
    optional = int.from_bytes(data[pe + 20:pe + 22], "little")
    table = pe + 24 + optional
    names = [data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode(errors="replace") for i in range(sections)]
    return symbols, [name for name in names if name.startswith("/") or name.startswith(".debug")]


def unpack_download(args, prefix):
    """Checks the zip, its checksum and what it holds, and the exe's version
    resource as the version API reads it; returns the unpacked exe."""
    zip_path = os.path.abspath(args.zip)
    name = os.path.basename(zip_path)
    top = name[:-len(".zip")]
    with open(zip_path + ".sha256") as f:
        listed = f.read().split()
    if listed != [sha256_of(zip_path), name]:
        raise Failure(f"{name}.sha256 says {listed}, the zip's SHA-256 is {sha256_of(zip_path)}")
    with zipfile.ZipFile(zip_path) as archive:
        names = sorted(archive.namelist())
        wanted = sorted(f"{top}/{member}" for member in ("LICENSE.txt", "README.txt", "SHA256SUMS.txt",
                                                         "lumenwick.exe"))
        if names != wanted:
            raise Failure(f"the zip holds {names}, not {wanted}")
        where = os.path.abspath(args.work) + "-unpacked"
        shutil.rmtree(where, ignore_errors=True)
        archive.extractall(where)
    folder = os.path.join(where, top)
    sums = {}
    for line in open(os.path.join(folder, "SHA256SUMS.txt")).read().splitlines():
        digest, _, member = line.partition(" *")
        sums[member] = digest
    for member in ("lumenwick.exe", "README.txt", "LICENSE.txt"):
        if sums.get(member) != sha256_of(os.path.join(folder, member)):
            raise Failure(f"SHA256SUMS.txt has {sums.get(member)} for {member}, "
                          f"its SHA-256 is {sha256_of(os.path.join(folder, member))}")
    exe = os.path.join(folder, "lumenwick.exe")
    symbols, debug = coff_symbols_and_long_names(exe)
    if symbols or debug:
        raise Failure(f"lumenwick.exe is not stripped: {symbols} symbols, sections {debug}")
    with open(os.path.join(folder, "README.txt"), "rb") as f:
        readme = f.read()
    with open(os.path.join(folder, "LICENSE.txt"), "rb") as f:
        licence = f.read()
    # Windows line ends, so that every editor there shows the lines.
    if args.version.encode() not in readme or readme.count(b"\n") != readme.count(b"\r\n"):
        raise Failure("README.txt does not name the version, or has lines not ended by CR LF")
    if b"MIT License" not in licence or b"the Lumenwick developers" not in licence or \
            licence.count(b"\n") != licence.count(b"\r\n"):
        raise Failure("LICENSE.txt is not the MIT licence of the Lumenwick developers, or has lines not ended by CR LF")

    env = wine_environment(prefix)
    try:
        start_wine(prefix)
        result = subprocess.run(["wine", os.path.abspath(args.version_probe), "Z:" + exe.replace("/", "\\")], env=env,
                                timeout=120, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    finally:
        end_wine(prefix)
    text = result.stdout.decode(errors="replace").replace("\r", "")
    print(f"--- version resource\n{text}")
    found = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
    four = args.version + ".0"
    wanted = {"Signature": "FEEF04BD", "FixedFileVersion": four, "FixedProductVersion": four, "FileType": "1",
              "Translation": "040904B0", "ProductName": "Lumenwick", "FileVersion": args.version,
              "ProductVersion": args.version, "OriginalFilename": "lumenwick.exe"}
    wrong = {key: found.get(key) for key, value in wanted.items() if found.get(key) != value}
    copyright_ = found.get("LegalCopyright", "")
    if result.returncode != 0 or wrong or not found.get("FileDescription") or \
            "the Lumenwick developers" not in copyright_ or "MIT" not in copyright_:
        raise Failure(f"version resource: exit {result.returncode}, differs in {wrong}, "
                      f"description {found.get('FileDescription')!r}, copyright {copyright_!r}")
    print(f"download: {name} checked, {os.path.getsize(exe)} bytes of stripped exe, version {args.version}")
    return exe


SCENARIOS = {"no_camera": scenario_no_camera, "declined": scenario_declined, "camera": scenario_camera,
             "scaled": scenario_scaled, "no_sound": scenario_no_sound, "closed": scenario_closed}


def run_scenario(args):
    prefix = os.path.abspath(args.prefix)
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        raise Failure(f"no Wine prefix at {prefix}")
    if args.zip:
        args.exe = unpack_download(args, prefix)
    with Session(args.work, prefix, sound=args.scenario != "no_sound",
                 window_manager=args.scenario == "closed") as session:
        SCENARIOS[args.scenario](session, args)
    print(f"{args.scenario}: passed")


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("prefix")
    p.add_argument("directory")
    p.add_argument("--camera-dll")
    p.add_argument("--camera-name", default="Lumenwick Test Camera")
    p.add_argument("--keep-server", action="store_true",
                   help="leave the prefix's server running for the programs run in it next")
    p = commands.add_parser("remove")
    p.add_argument("directory")
    p = commands.add_parser("probe")
    p.add_argument("--prefix", required=True)
    p.add_argument("--probe", required=True)
    p.add_argument("--camera-name", required=True)
    p.add_argument("sizes", nargs="+")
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
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # a CTest timeout still tidies up
    try:
        {"prefix": make_prefix, "remove": remove_prefix, "probe": probe, "run": run_scenario}[args.command](args)
    except AssertionError as failure:
        print(f"FAILED: {failure}")
        return 1
    except subprocess.TimeoutExpired as timeout:
        print(f"FAILED: {timeout.cmd[0]} did not finish within {timeout.timeout} s")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
