"""A private desktop for one end-to-end test of the real lumenwick.

Each session starts its own Xvfb (display number chosen by the server),
openbox, and a throwaway PulseAudio whose default source is the monitor of a
null sink, so tests can run side by side. Every wait is bounded, and every
process the session started is ended when it closes.
"""

import argparse
import collections
import math
import os
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from rig_common import (CHANNELS, GST_PLUGINS_USED, NO_DEVICE, PULSE_SCRIPT, RATE, USE_DEVICE,  # noqa: E402,F401
                        WINDOW_TITLE, double_click, grey_of, paplay_command)

SCREEN_WIDTH = 1024
SCREEN_HEIGHT = 768

# A plain background and no panel, so that every pixel that is not the
# background was drawn by a client.
WESTON_BACKGROUND = (0x20, 0x40, 0x60)
WESTON_CONFIG = """\
[core]
idle-time=0
[shell]
panel-position=none
background-color=0xff204060
[input-method]
path=
"""
WAYLAND_SOCKET = "wayland-lumenwick"

# Xorg's dummy driver: a frame buffer large enough for two monitors side by
# side, and no input devices of the machine (xdotool brings its own).
XORG_DUMMY_CONFIG = """\
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2048
  EndSubSection
EndSection
"""


def private_plugin_directory(scratch):
    """A directory holding links to just the system plugins the tests need,
    or None when GStreamer's plugin directory cannot be found."""
    try:
        system = subprocess.run(["pkg-config", "--variable=pluginsdir", "gstreamer-1.0"], capture_output=True,
                                text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        return None
    if not system or not os.path.isdir(system):
        return None
    directory = os.path.join(scratch, "gst-system-plugins")
    os.makedirs(directory)
    for name in GST_PLUGINS_USED:
        path = os.path.join(system, f"libgst{name}.so")
        if os.path.exists(path):
            os.symlink(path, os.path.join(directory, os.path.basename(path)))
    return directory


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the lumenwick binary")
    parser.add_argument("--plugins", required=True, help="directory of the virtual camera plugin")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    return parser.parse_args()


def wait_until(what, check, timeout, interval=0.1):
    """Polls check() until it returns something true; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def parse_ppm(data):
    """A binary PPM (P6, 8 bits) as a Shot."""
    fields = []
    at = 0
    while len(fields) < 4:
        while at < len(data) and data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while at < len(data) and not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    if fields[0] != b"P6" or fields[3] != b"255":
        raise AssertionError(f"screenshot is not an 8-bit PPM: {b' '.join(fields)!r}")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:]
    if len(pixels) != width * height * 3:
        raise AssertionError(f"screenshot of {width}x{height} with {len(pixels)} bytes of pixels")
    return Shot(width, height, pixels)


class Shot:
    """A screenshot as rows of (r, g, b)."""

    def __init__(self, width, height, data):
        self.width = width
        self.height = height
        self.data = data

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def crop(self, left, top, width, height):
        rows = []
        for y in range(top, top + height):
            start = 3 * (y * self.width + left)
            rows.append(self.data[start:start + 3 * width])
        return Shot(width, height, b"".join(rows))



Process = collections.namedtuple("Process", "name state parent group")


def processes():
    """Every process of the machine, read from /proc (one that ends while it
    is read is passed over)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read()
        except OSError:
            continue
        # The name is in parentheses and may hold spaces; state, parent and
        # group follow it.
        name = fields[fields.index("(") + 1:fields.rindex(")")]
        state, parent, group = fields[fields.rindex(")") + 2:].split()[:3]
        yield Process(name, state, int(parent), int(group))

class Session:
    """own_display=False uses the DISPLAY the caller has (the demo on a
    real desktop); sound and cameras are private either way."""

    def __init__(self, args, cameras="", own_display=True, wayland=False, monitors=None, wayland_scale=1,
                 xvfb_options=()):
        """monitors: (x, y, width, height) of each monitor, the primary
        first, shown by Xorg's dummy driver instead of Xvfb's one screen.
        wayland_scale: the scale of weston's output. xvfb_options: more
        arguments for Xvfb (e.g. -fbdir, to read the screen from a file)."""
        self.args = args
        self.xvfb_options = list(xvfb_options)
        self.own_display = own_display or wayland or monitors is not None or not os.environ.get("DISPLAY")
        self.wayland = wayland
        self.wayland_scale = wayland_scale
        self.monitors = monitors
        self.width = SCREEN_WIDTH
        self.height = SCREEN_HEIGHT
        if monitors is not None:
            self.width = max(x + width for x, _, width, _ in monitors)
            self.height = max(y + height for _, y, _, height in monitors)
        self.scratch = tempfile.mkdtemp(prefix="lumenwick-e2e-")
        self.processes = []
        self.program = None
        self.tone = None
        self.env = dict(os.environ)
        for name in ("PULSE_SERVER", "SDL_AUDIODRIVER", "SDL_VIDEODRIVER"):
            self.env.pop(name, None)
        if self.own_display:
            self.env.pop("DISPLAY", None)
            self.env.pop("WAYLAND_DISPLAY", None)
        runtime = os.path.join(self.scratch, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env.update({
            "LANG": "C.UTF-8",
            "HOME": self.scratch,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(self.scratch, "config"),
            "PULSE_SERVER": "unix:" + os.path.join(runtime, "pulse", "native"),
            "GST_PLUGIN_PATH": os.path.abspath(args.plugins),
            "GST_REGISTRY": os.path.join(self.scratch, "gst-registry.bin"),
            "LUMENWICK_VCAM_DEVICES": cameras,
        })
        plugins = private_plugin_directory(self.scratch)
        if plugins is not None:
            self.env["GST_PLUGIN_SYSTEM_PATH"] = plugins
        # The tools (xdotool, import) always speak X; the program may not.
        self.program_env = self.env

    # -- lifetime ---------------------------------------------------------

    def __enter__(self):
        try:
            if self.own_display:
                self._start_display()
            self._start_sound()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _spawn(self, argv, **kwargs):
        process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def _start_display(self):
        read_end, write_end = os.pipe()
        if self.monitors is None:
            argv = ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24",
                    "-nolisten", "tcp", *self.xvfb_options]
        else:
            config = os.path.join(self.scratch, "xorg.conf")
            with open(config, "w") as out:
                out.write(XORG_DUMMY_CONFIG)
            config_dir = os.path.join(self.scratch, "xorg.conf.d")
            os.makedirs(config_dir)
            argv = ["Xorg", "-displayfd", str(write_end), "-config", config, "-configdir", config_dir,
                    "-nolisten", "tcp", "-noreset", "-novtswitch", "-sharevts",
                    "-logfile", os.path.join(self.scratch, "xorg.log")]
        xvfb = self._spawn(argv, pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        with os.fdopen(read_end, "rb", buffering=0) as pipe:
            os.set_blocking(pipe.fileno(), False)
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline or xvfb.poll() is not None:
                    raise AssertionError(f"{argv[0]} did not start")
                try:
                    chunk = pipe.read()
                except BlockingIOError:
                    chunk = None
                if chunk:
                    number += chunk
                else:
                    time.sleep(0.05)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        if self.monitors is not None:
            self._arrange_monitors()
        if self.wayland:
            self._start_wayland()
            return
        # openbox claims the screen (_NET_SUPPORTING_WM_CHECK) before it has
        # set itself up, and a window mapped in between is never managed:
        # never framed, never focused, so a box waits unanswered for good.
        # On a fresh machine with cold caches that gap is half a second
        # (tens of milliseconds once warm), so wait for the command openbox
        # runs once it manages windows.
        ready = os.path.join(self.scratch, "openbox-ready")
        log_path = os.path.join(self.scratch, "openbox.log")
        with open(log_path, "w") as log:
            openbox = self._spawn(["openbox", "--sm-disable", "--startup", "touch " + shlex.quote(ready)],
                                  stdout=log, stderr=subprocess.STDOUT)

        def started():
            if openbox.poll() is not None:
                raise AssertionError(f"openbox exited with code {openbox.returncode}")
            return os.path.exists(ready)
        try:
            wait_until("openbox", started, 30)
        except AssertionError as error:
            with open(log_path, errors="replace") as log:
                raise AssertionError(f"{error}; its output:\n{log.read()}") from None

    def _arrange_monitors(self):
        """The dummy driver's first outputs at the given sizes and places,
        the first of them primary."""
        argv = ["xrandr"]
        for output, (x, y, width, height) in enumerate(self.monitors):
            mode = f"{width}x{height}"
            if output > 0:
                self._run(["xrandr", "--addmode", f"DUMMY{output}", mode])
            argv += ["--output", f"DUMMY{output}", "--mode", mode, "--pos", f"{x}x{y}"]
            if output == 0:
                argv.append("--primary")
        self._run(argv)
        wanted = [f"{width}/" for _, _, width, _ in self.monitors]
        listed = wait_until("the monitors", lambda: (lambda text: text if all(w in text for w in wanted) else None)(
            self._run(["xrandr", "--listmonitors"])), 10)
        if f"Monitors: {len(self.monitors)}" not in listed:
            raise AssertionError(f"xrandr shows other monitors: {listed}")

    def _start_wayland(self):
        """weston on the X display, its output a window covering the whole
        X screen: a screenshot of the X root is the compositor's output.
        The program sees only the Wayland socket, as in a pure Wayland
        session."""
        config = os.path.join(self.scratch, "weston.ini")
        with open(config, "w") as out:
            out.write(WESTON_CONFIG)
        self.weston_log = open(os.path.join(self.scratch, "weston.log"), "w")
        self._spawn(["weston", f"--config={config}", "--backend=x11-backend.so", "--use-pixman",
                     f"--width={SCREEN_WIDTH // self.wayland_scale}", f"--height={SCREEN_HEIGHT // self.wayland_scale}",
                     f"--scale={self.wayland_scale}", f"--socket={WAYLAND_SOCKET}"],
                    stdout=self.weston_log, stderr=subprocess.STDOUT)

        def background_shown():
            shot = self.screenshot()
            # (weston puts its pointer at the top left)
            return (shot.pixel(8, SCREEN_HEIGHT - 8) == WESTON_BACKGROUND
                    and shot.pixel(SCREEN_WIDTH - 8, SCREEN_HEIGHT - 8) == WESTON_BACKGROUND)
        wait_until("weston's desktop", background_shown, 30, interval=0.2)
        # Keys go to weston wherever the pointer is.
        output = self.xdotool("search", "--class", "^Weston Compositor$").split()[0]
        self.xdotool("windowfocus", "--sync", output)
        self.program_env = dict(self.env)
        self.program_env.pop("DISPLAY")
        self.program_env["WAYLAND_DISPLAY"] = WAYLAND_SOCKET

    def _start_sound(self):
        script = os.path.join(self.scratch, "ci.pa")
        with open(script, "w") as out:
            out.write(PULSE_SCRIPT)
        self.pulse_log = open(os.path.join(self.scratch, "pulse.log"), "a")
        self._spawn(["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
                     "--use-pid-file=no", "--disable-shm=yes"], stdout=self.pulse_log, stderr=subprocess.STDOUT)
        wait_until("PulseAudio", lambda: self._run(["pactl", "info"], check=False).find("fakemic") >= 0, 30)

    def stop_sound(self):
        """Kills the sound server as a crash would, if it runs."""
        for pulse in [p for p in self.processes if p.args[0] == "pulseaudio" and p.poll() is None]:
            os.killpg(pulse.pid, signal.SIGKILL)
            pulse.wait(timeout=5)
            self.processes.remove(pulse)
        self.pulse_log.close()

    def restart_sound(self, down_seconds=1.0):
        """Kills the sound server and, down_seconds later, starts a new one
        at the same socket; returns once it answers."""
        self.stop_sound()
        time.sleep(down_seconds)
        self._start_sound()

    def pactl(self, *argv):
        return self._run(["pactl", *argv]).strip()

    def close(self):
        for process in [self.program, self.tone] + list(reversed(self.processes)):
            if process is None or process.poll() is not None:
                continue
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                continue
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(timeout=5)
        for log in (getattr(self, "pulse_log", None), getattr(self, "weston_log", None)):
            if log is not None:
                log.close()
        if self.args.keep:
            print("scratch kept in", self.scratch)
        else:
            shutil.rmtree(self.scratch, ignore_errors=True)

    # -- tools ------------------------------------------------------------

    def _run(self, argv, check=True, timeout=20):
        result = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError(f"{argv[0]} failed: {result.stderr.decode(errors='replace').strip()}")
        return result.stdout.decode(errors="replace")

    def xdotool(self, *argv, check=True):
        return self._run(["xdotool", *argv], check=check).strip()

    def double_click(self, *where):
        """A user's double click at `where` (x y, or --window W x y), after
        the window has settled from the last change."""
        double_click(self.xdotool, *where)

    def screenshot(self):
        """The whole screen, whatever its size (the demo may run on the
        caller's own display)."""
        ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=20, check=True).stdout
        shot = parse_ppm(ppm)
        if self.own_display and (shot.width, shot.height) != (self.width, self.height):
            raise AssertionError(f"screenshot of {shot.width}x{shot.height}, the screen is {self.width}x{self.height}")
        return shot

    def save_screenshot(self, path, window="root"):
        subprocess.run(["import", "-window", window, path], env=self.env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=20, check=True)

    # -- the program ----------------------------------------------------------

    def start_program(self):
        self.program_log = os.path.join(self.scratch, "lumenwick.log")
        with open(self.program_log, "w") as log:
            self.program = subprocess.Popen([self.args.program], env=self.program_env, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        return self.program

    def program_output(self):
        with open(self.program_log) as log:
            return log.read()

    def wait_exit(self, timeout=15):
        try:
            code = self.program.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"lumenwick still running {timeout} s later:\n{self.program_output()}")
        if code != 0:
            # What it said on the way out, for whoever reads a failed run.
            print(f"lumenwick exited with code {code}:\n{self.program_output()}", file=sys.stderr)
        return code

    def assert_nothing_left(self):
        """No process of the program's group survives it."""
        try:
            os.killpg(self.program.pid, 0)
        except ProcessLookupError:
            return
        raise AssertionError("a process of lumenwick's group is still running")

    def running_in_group(self):
        """Names of the processes of the program's group that still run (a
        killed program leaves the reaping of its children to init, so an
        ended child may linger as a zombie)."""
        return [p.name for p in processes() if p.group == self.program.pid and p.state != "Z"]

    def program_children(self):
        """Names of the program's child processes (a message box's helper)."""
        return [p.name for p in processes() if p.parent == self.program.pid]

    def start_accepting_camera(self):
        """The tone, the program and its first camera accepted; the main window."""
        self.play_tone()
        self.start_program()
        self.answer_box(self.wait_box(USE_DEVICE), "Return")
        return self.main_window()

    def quit_cleanly(self, what):
        """Esc ends the program, which is still running, with exit code 0 and
        nothing of it left."""
        assert self.program.poll() is None, f"{what}: lumenwick ended by itself:\n{self.program_output()}"
        self.xdotool("key", "--clearmodifiers", "Escape")
        code = self.wait_exit()
        assert code == 0, f"{what}: exit code {code}"
        self.assert_nothing_left()

    def main_window(self, timeout=20):
        return wait_until("the main window", lambda: self.find_main_window(), timeout)

    def find_main_window(self):
        found = self.xdotool("search", "--onlyvisible", "--name", f"^{WINDOW_TITLE}$", check=False)
        return found.split()[0] if found else None

    def focused_window(self):
        """The window keys go to, or None. (Not the window manager's
        _NET_ACTIVE_WINDOW: until it catches up that still names a box just
        closed, whose id the next box, on a connection of its own, may
        already have taken before it is mapped, and a key sent then is
        lost.)"""
        return self.xdotool("getwindowfocus", "-f", check=False) or None

    def wait_box(self, caption, timeout=20, watch=None):
        """The focused window once it is a message box with this caption;
        watch(), if given, runs at every look."""
        def focused_box():
            if watch is not None:
                watch()
            if self.program.poll() is not None:
                raise AssertionError(f"lumenwick exited early:\n{self.program_output()}")
            window = self.focused_window()
            if not window:
                return None
            return window if self.xdotool("getwindowname", window, check=False) == caption else None
        return wait_until(f'the "{caption}" box', focused_box, timeout)

    def answer_box(self, window, key):
        """Presses key in the box and waits until it is gone or replaced by
        the next one (which may reuse its window id)."""
        before = self._box_pixels(window)
        self.xdotool("key", "--clearmodifiers", key)

        def answered():
            if self.xdotool("getwindowname", window, check=False) == "":
                return True
            now = self._box_pixels(window)
            return now is None or now != before
        wait_until("the box to be answered", answered, 10)

    def _box_pixels(self, window):
        try:
            x, y, width, height = self.geometry(window)
        except (AssertionError, KeyError, ValueError):
            return None
        return self.screenshot().crop(x, y, width, height).data

    def geometry(self, window):
        """Client area of a window: x, y on the screen, width, height.
        (xwininfo, since xdotool's position is off under a reparenting
        window manager.)"""
        values = {}
        for line in self._run(["xwininfo", "-id", window]).splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def client_shot(self, window):
        x, y, width, height = self.geometry(window)
        return self.screenshot().crop(x, y, width, height)

    # -- sound ----------------------------------------------------------------

    def play_tone(self, coefficient=160, amplitude=0.5, seconds=60, latency_ms=20):
        """A steady sine at the frequency of one coefficient of the analysis
        (coefficient 160, the centre of band 2, is about 861 Hz)."""
        self.play_chord([(coefficient, amplitude)], seconds, latency_ms)

    def play_chord(self, tones, seconds=60, latency_ms=20):
        """Sines at (coefficient, amplitude) pairs into the null sink, which
        the program records through its default source. Every such sine has
        a whole number of periods in 4096 samples, so one such stretch loops
        without a seam. The recording reaches the program in pieces about a
        quarter of latency_ms long."""
        self.play_sequence([(tones, 1)], seconds, latency_ms)

    def play_sequence(self, steps, seconds=60, latency_ms=20):
        """Chords one after another, looped: (tones, stretches) steps, each
        tone as in play_chord, each chord held for that many 4096-sample
        stretches. Every stretch starts and ends at phase 0, so the chords
        join without a click."""
        loop = []
        for tones, stretches in steps:
            stretch = []
            for n in range(4096):
                value = sum(amplitude * math.sin(2 * math.pi * coefficient * n / 4096)
                            for coefficient, amplitude in tones)
                stretch.append(int(round(32767 * max(-1.0, min(1.0, value)))))
            loop.append(struct.pack(f"<{len(stretch)}h", *stretch) * stretches)
        loop = b"".join(loop)
        path = os.path.join(self.scratch, "tone.raw")
        with open(path, "wb") as out:
            out.write(loop * int(seconds * RATE * 2 / len(loop) + 1))
        self.tone = self._spawn(paplay_command(latency_ms, path), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def stop_tone(self):
        if self.tone is not None and self.tone.poll() is None:
            os.killpg(self.tone.pid, signal.SIGTERM)
            self.tone.wait(timeout=5)
        self.tone = None


# -- judging a picture of the 320x240 layout -----------------------------------

# A loud steady tone saturates its band: the level computes as 240 on every
# analysis, which is not above 240, so the bar falls by 5 and rises again,
# 240, 235, 240, ...; level 240 lights rows 1..239 (the top row never lights).
SATURATED_HEIGHTS = {239, 235}


def band_of_column(x):
    """The band whose bar covers column x of the picture, or None for a gap."""
    return x // 10 if x % 10 >= 2 else None


def lit_rows(shot, x, left=0, top=0, scale_x=1.0, scale_y=1.0):
    """Rows of picture column x (0..319) that are not black, sampled at the
    centre of each picture pixel as it appears on screen."""
    rows = []
    sx = int(left + (x + 0.5) * scale_x)
    for y in range(240):
        sy = int(top + (y + 0.5) * scale_y)
        if shot.pixel(sx, sy) != (0, 0, 0):
            rows.append(y)
    return rows


def check_bars(shot, grey, bands, left=0, top=0, scale_x=1.0, scale_y=1.0, tolerance=2, min_height=1):
    """The picture shows `grey` only in the bars of `bands`, each a run
    rising from the bottom row, and black everywhere else. Returns the
    height of each lit band."""
    problems = []
    heights = {}
    for x in range(320):
        rows = lit_rows(shot, x, left, top, scale_x, scale_y)
        band = band_of_column(x)
        if band not in bands:
            if rows:
                problems.append(f"column {x} (band {band}) lit in {len(rows)} rows")
            continue
        if not rows:
            problems.append(f"column {x} of band {band} is dark")
            continue
        if rows != list(range(240 - len(rows), 240)):
            problems.append(f"column {x} is not lit as one run up from the bottom")
        if len(rows) < min_height:
            problems.append(f"column {x} lit only {len(rows)} rows")
        heights.setdefault(band, set()).add(len(rows))
        for y in rows:
            sx = int(left + (x + 0.5) * scale_x)
            sy = int(top + (y + 0.5) * scale_y)
            r, g, b = shot.pixel(sx, sy)
            if not (r == g == b and abs(r - grey) <= tolerance):
                problems.append(f"pixel ({x}, {y}) is {(r, g, b)}, not grey {grey}")
                break
    for band, values in heights.items():
        if len(values) != 1:
            problems.append(f"band {band} columns differ in height: {sorted(values)}")
    return problems, {band: values.pop() for band, values in heights.items() if len(values) == 1}


def all_black(shot):
    return shot.data.count(0) == len(shot.data)
