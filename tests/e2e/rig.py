"""The end-to-end rig shared by the desktop tests, the Wine tests, the
benchmarks and the demo: a private desktop for one run of a program.

A Rig starts its own X server (Xvfb, or Xorg's dummy driver when the run
needs several monitors; the server picks a free display number), openbox,
and a throwaway PulseAudio whose default source is the monitor of a null
sink (or, asked for, a PipeWire session serving the same through
pipewire-pulse), so that runs can go side by side. It plays tones into that sink,
types and clicks with xdotool, takes screenshots, reads window geometry,
and runs the program under test with its output in a log. Every wait is
bounded, and close() ends every process the rig started.

Also here, for every harness alike: the GStreamer plugins the tests let
the program see. What the program itself shows (its texts, its grey, its
icon) is in lumenwick_output.py.
"""

import collections
import json
import math
import os
import re
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

# A run ctest kills at its timeout takes a block-buffered standard output
# with it: each line goes out as it is said, and in order with the errors.
sys.stdout.reconfigure(line_buffering=True)

SCREEN_WIDTH = 1024
SCREEN_HEIGHT = 768

# The sound the program takes in: the null sink and the microphone on its
# monitor run at the program's own rate, so nothing is resampled on the way.
RATE = 22050
CHANNELS = 1

PULSE_SCRIPT = f"""\
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=fake rate={RATE} channels={CHANNELS}
load-module module-remap-source source_name=fakemic master=fake.monitor
set-default-sink fake
set-default-source fakemic
"""

# Every test tone has a whole number of periods in this many samples: the
# length of the analysis, so coefficient c sounds at c * RATE / 4096 Hz.
TONE_LOOP = 4096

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

# clicks taken in while a change settles can count as two single ones
DOUBLE_CLICK_SETTLE = 0.6

# How long a process gets to end after SIGTERM, and again after SIGKILL.
END_SECONDS = 5


def paplay_command(latency_ms, path):
    """paplay playing the raw 16-bit samples of `path` at the program's rate
    into the fake sink; -v, so that it says when it runs dry."""
    return ["paplay", "-v", f"--latency-msec={latency_ms}", "--raw", "--format=s16le", f"--rate={RATE}",
            f"--channels={CHANNELS}", "--device=fake", path]


def _plugin_list():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gst_plugins.txt")
    with open(path, encoding="utf-8") as names:
        return tuple(line.strip() for line in names if line.strip() and not line.startswith("#"))


# The system GStreamer plugins the program and the virtual cameras use (the
# backend tests' list too): the tests see only these.
GST_PLUGINS_USED = _plugin_list()


def wait_until(what, check, timeout, interval=0.1):
    """Polls check() until it returns something true, and returns that;
    fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def wait_judged(what, judge, timeout, interval=0.3):
    """Polls judge(), which names what is wrong (a text or a list of them)
    or returns nothing, until nothing is wrong; fails with what was wrong
    at the last look."""
    wrong = []

    def fine():
        wrong[:] = [judge()]
        return not wrong[0]
    try:
        wait_until(what, fine, timeout, interval)
    except AssertionError as error:
        said = wrong[0] if isinstance(wrong[0], str) else "; ".join(wrong[0][:8])
        raise AssertionError(f"{error}: {said}") from None


Process = collections.namedtuple("Process", "pid name state parent group")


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
        yield Process(int(entry), name, state, int(parent), int(group))


def end_process(process):
    """SIGTERM to the process's group, SIGKILL if it is still there after a
    while; returns at once if it has ended."""
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(timeout=END_SECONDS)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait(timeout=END_SECONDS)


class Shot:
    """A screenshot, or part of one: rows of (r, g, b) bytes."""

    def __init__(self, width, height, data):
        if len(data) != width * height * 3:
            raise AssertionError(f"screenshot of {width}x{height} with {len(data)} bytes of pixels")
        self.width = width
        self.height = height
        self.data = data

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def crop(self, left, top, width, height):
        if left < 0 or top < 0 or left + width > self.width or top + height > self.height:
            raise AssertionError(f"{width}x{height}+{left}+{top} is not inside the {self.width}x{self.height} shot")
        rows = []
        for y in range(top, top + height):
            start = 3 * (y * self.width + left)
            rows.append(self.data[start:start + 3 * width])
        return Shot(width, height, b"".join(rows))

    def black(self):
        return self.data.count(0) == len(self.data)

    def lit(self):
        """(x, y) -> pixel of every pixel that is not black."""
        result = {}
        row_bytes = 3 * self.width
        for y in range(self.height):
            row = self.data[y * row_bytes:(y + 1) * row_bytes]
            if row.count(0) == len(row):
                continue
            for x in range(self.width):
                p = tuple(row[3 * x:3 * x + 3])
                if p != (0, 0, 0):
                    result[(x, y)] = p
        return result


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
    return Shot(int(fields[1]), int(fields[2]), data[at + 1:])


def tone_samples(steps, seconds):
    """Raw s16le samples of chords one after another, looped for at least
    `seconds`: (tones, stretches) steps, each tone a (coefficient,
    amplitude) pair, each chord held for that many TONE_LOOP-sample
    stretches. Every stretch starts and ends at phase 0, so the loop and
    the chords join without a click."""
    loop = []
    for tones, stretches in steps:
        stretch = []
        for n in range(TONE_LOOP):
            value = sum(amplitude * math.sin(2 * math.pi * coefficient * n / TONE_LOOP)
                        for coefficient, amplitude in tones)
            stretch.append(int(round(32767 * max(-1.0, min(1.0, value)))))
        loop.append(struct.pack(f"<{len(stretch)}h", *stretch) * stretches)
    loop = b"".join(loop)
    return loop * int(seconds * RATE * 2 / len(loop) + 1)


class Rig:
    """One private desktop. The environment for the tools (and for a program
    that needs nothing else) is `env`; the program under test is `program`.

    scratch: the directory for logs and the sound server's socket, emptied
    first and kept after the run (the Wine tests' work directory); by
    default a temporary one, removed at close unless keep. own_display=False uses the caller's
    DISPLAY, if there is one, and starts no window manager (the demo on a
    real desktop). monitors: (x, y, width, height) of each monitor, the
    primary first, shown by Xorg's dummy driver instead of Xvfb's one
    screen. screen: the (width, height) of Xvfb's screen. sound=False starts no sound server: the socket the environment
    names is then served by nobody; pipewire=True serves it with a PipeWire
    session (PipeWire) instead of PulseAudio. xvfb_options: more arguments for Xvfb
    (e.g. -fbdir, to read the screen from a file); may be set until the rig
    starts."""

    def __init__(self, scratch=None, own_display=True, window_manager=True, sound=True, monitors=None,
                 xvfb_options=(), keep=False, screen=(SCREEN_WIDTH, SCREEN_HEIGHT), pipewire=False):
        self.own_display = own_display or monitors is not None or not os.environ.get("DISPLAY")
        self.window_manager = window_manager and self.own_display
        self.sound = sound
        self.monitors = monitors
        self.xvfb_options = list(xvfb_options)
        self.width, self.height = screen
        if monitors is not None:
            self.width = max(x + width for x, _, width, _ in monitors)
            self.height = max(y + height for _, y, _, height in monitors)
        self.temporary = scratch is None
        self.keep = keep
        if self.temporary:
            self.scratch = tempfile.mkdtemp(prefix="lumenwick-e2e-")
        else:
            self.scratch = os.path.abspath(scratch)
            shutil.rmtree(self.scratch, ignore_errors=True)
            os.makedirs(self.scratch)
        self.processes = []
        self.logs = []
        self.display_server = None
        self.program = None
        self.program_log = None
        self.tone = None
        self.pulse_log = None
        self.env = dict(os.environ)
        # The boxes are in the language these choose; the tests expect the
        # program's own texts, which LANG=C.UTF-8 below keeps.
        for name in ("PULSE_SERVER", "SDL_AUDIODRIVER", "SDL_VIDEODRIVER", "LANGUAGE", "LC_ALL", "LC_MESSAGES",
                     *PipeWire.INHERITED):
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
        })
        self.pipewire = PipeWire(self) if pipewire else None

    # -- lifetime ---------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException as error:
            self.__exit__(type(error))
            raise
        return self

    def __exit__(self, kind, *_):
        if kind is not None and issubclass(kind, Exception):
            self.report()
        self.close()
        return False

    def report(self):
        """For whoever reads a failed run: the end of the program's output,
        the sound server's streams, and how often the tone player ran dry
        (its gaps are clicks, which light the low bands)."""
        # Of the sound server's log, its complaints and the streams made and
        # ended: a stream the program made again is an input it reopened.
        pulse = re.compile(r"^[EW]: |(Created|Freeing) (input|output) ")
        logs = [(self.program_log, lambda line: "ALSA" not in line),
                (os.path.join(self.scratch, "pulse.log"), pulse.search)]
        if self.pipewire is not None:
            logs += [(path, lambda line: True) for path in self.pipewire.log_paths()]
        for path, keep in logs:
            if path is not None and os.path.exists(path):
                with open(path, errors="replace") as log:
                    lines = [line for line in log.read().splitlines() if keep(line)]
                print(f"--- {os.path.basename(path)}\n" + "\n".join(lines[-30:]), file=sys.stderr)
        tone_log = os.path.join(self.scratch, "tone.log")
        if os.path.exists(tone_log):
            with open(tone_log, errors="replace") as log:
                said = log.read()
            # (a tone played to its end runs dry there too)
            ended = len(re.findall(r"Stream underrun\.[^\n]*\nPlayback stream drained", said))
            print(f"--- the tone player ran dry {said.count('Stream underrun.') - ended} times", file=sys.stderr)

    def start(self):
        if self.own_display:
            self._start_display()
        if self.window_manager:
            self._start_window_manager()
        if self.sound:
            self.start_sound()

    def close(self):
        """Ends the program, the tone and every process the rig started,
        the last started first."""
        for process in [self.program, self.tone] + list(reversed(self.processes)):
            end_process(process)
        for log in self.logs + [self.pulse_log]:
            if log is not None:
                log.close()
        if self.temporary and self.keep:
            print("scratch kept in", self.scratch)
        elif self.temporary:
            shutil.rmtree(self.scratch, ignore_errors=True)

    def spawn(self, argv, env=None, **kwargs):
        """A process in a session of its own (close() ends its whole group)."""
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        process = subprocess.Popen(argv, env=self.env if env is None else env, start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def log(self, name, mode="w"):
        """A file in the scratch directory for a process's output, closed by close()."""
        log = open(os.path.join(self.scratch, name), mode)
        self.logs.append(log)
        return log

    def run(self, argv, check=True, timeout=20):
        """A tool's standard output; a failure if it exits non-zero and check."""
        result = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(argv[:2])} failed ({result.returncode}): "
                                 f"{result.stderr.decode(errors='replace').strip()}")
        return result.stdout.decode(errors="replace")

    # -- display and window manager ----------------------------------------

    def _start_display(self):
        read_end, write_end = os.pipe()
        if self.monitors is None:
            argv = ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.width}x{self.height}x24",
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
        try:
            self.display_server = self.spawn(argv, pass_fds=(write_end,), stdout=self.log("display.log"),
                                             stderr=subprocess.STDOUT)
        finally:
            os.close(write_end)
        # The server writes its number once it listens.
        number = b""
        deadline = time.monotonic() + 30
        try:
            while not number.endswith(b"\n"):
                if self.display_server.poll() is not None or time.monotonic() > deadline:
                    raise AssertionError(f"{argv[0]} did not start")
                ready, _, _ = select.select([read_end], [], [], 0.1)
                if ready:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        raise AssertionError(f"{argv[0]} closed its display pipe without a number")
                    number += chunk
        finally:
            os.close(read_end)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        if self.monitors is not None:
            self._arrange_monitors()

    def _arrange_monitors(self):
        """The dummy driver's first outputs at the given sizes and places,
        the first of them primary."""
        argv = ["xrandr"]
        for output, (x, y, width, height) in enumerate(self.monitors):
            mode = f"{width}x{height}"
            if output > 0:
                self.run(["xrandr", "--addmode", f"DUMMY{output}", mode])
            argv += ["--output", f"DUMMY{output}", "--mode", mode, "--pos", f"{x}x{y}"]
            if output == 0:
                argv.append("--primary")
        self.run(argv)
        wanted = [f"{width}/" for _, _, width, _ in self.monitors]
        listed = wait_until("the monitors", lambda: (lambda text: text if all(w in text for w in wanted) else None)(
            self.run(["xrandr", "--listmonitors"])), 10)
        if f"Monitors: {len(self.monitors)}" not in listed:
            raise AssertionError(f"xrandr shows other monitors: {listed}")

    def _start_window_manager(self):
        # openbox claims the screen (_NET_SUPPORTING_WM_CHECK) before it has
        # set itself up, and a window mapped in between is never managed:
        # never framed, never focused, so a box waits unanswered for good.
        # On a fresh machine with cold caches that gap is half a second
        # (tens of milliseconds once warm), so wait for the command openbox
        # runs once it manages windows.
        ready = os.path.join(self.scratch, "openbox-ready")
        log_path = os.path.join(self.scratch, "openbox.log")
        with open(log_path, "w") as log:
            openbox = self.spawn(["openbox", "--sm-disable", "--startup", "touch " + shlex.quote(ready)],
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

    # -- sound ------------------------------------------------------------

    def start_sound(self):
        """A sound server at the environment's socket; returns once it
        answers with the test microphone as its default source."""
        if self.pipewire is not None:
            self.pipewire.start()
            return
        script = os.path.join(self.scratch, "ci.pa")
        with open(script, "w") as out:
            out.write(PULSE_SCRIPT)
        self.pulse_log = open(os.path.join(self.scratch, "pulse.log"), "a")
        pulse = self.spawn(["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
                            "--use-pid-file=no", "--disable-shm=yes", "--log-level=info"], stdout=self.pulse_log, stderr=subprocess.STDOUT)
        self.wait_sound_server(pulse, "PulseAudio (see pulse.log)")

    def stop_sound(self):
        """Kills the sound server as a crash would, if it runs."""
        if self.pipewire is not None:
            self.pipewire.stop()
            return
        for pulse in [p for p in self.processes if p.args[0] == "pulseaudio" and p.poll() is None]:
            os.killpg(pulse.pid, signal.SIGKILL)
            pulse.wait(timeout=END_SECONDS)
            self.processes.remove(pulse)
        if self.pulse_log is not None:
            self.pulse_log.close()
            self.pulse_log = None

    def restart_sound(self, down_seconds=1.0):
        """Kills the sound server and, down_seconds later, starts a new one
        at the same socket; returns once it answers."""
        self.stop_sound()
        time.sleep(down_seconds)
        self.start_sound()

    def wait_sound_server(self, process, name):
        """Waits until the sound server answers with the test microphone as
        its default source; fails at once if process ends first."""
        def answers():
            if process.poll() is not None:
                raise AssertionError(f"{name} ended at start with code {process.returncode}")
            return "Default Source: fakemic" in self.run(["pactl", "info"], check=False)
        wait_until(name, answers, 30)

    def pactl(self, *argv):
        return self.run(["pactl", *argv]).strip()

    def play_tone(self, coefficient=160, amplitude=0.5, seconds=60, latency_ms=20):
        """A steady sine at the frequency of one coefficient of the analysis
        (coefficient 160, the centre of band 2, is about 861 Hz)."""
        self.play_chord([(coefficient, amplitude)], seconds, latency_ms)

    def play_chord(self, tones, seconds=60, latency_ms=20):
        """Sines at (coefficient, amplitude) pairs into the null sink, which
        the program records through its default source. The recording
        reaches the program in pieces about a quarter of latency_ms long."""
        self.play_sequence([(tones, 1)], seconds, latency_ms)

    def play_sequence(self, steps, seconds=60, latency_ms=20):
        """Chords one after another, looped, as tone_samples makes them."""
        path = os.path.join(self.scratch, "tone.raw")
        with open(path, "wb") as out:
            out.write(tone_samples(steps, seconds))
        self.tone = self.spawn(paplay_command(latency_ms, path), stdout=self.log("tone.log", "a"),
                               stderr=subprocess.STDOUT)

    def stop_tone(self):
        end_process(self.tone)
        self.tone = None

    # -- input ------------------------------------------------------------

    def xdotool(self, *argv, check=True):
        return self.run(["xdotool", *argv], check=check).strip()

    def press(self, *keys, window=None):
        """Keys as a user types them: to the focused window, or to `window`
        given the focus first."""
        if window is not None:
            self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "--clearmodifiers", *keys)

    def double_click(self, *where, settle=DOUBLE_CLICK_SETTLE):
        """A user's double click at `where` (x y, or --window W x y): after
        `settle` seconds, for the window to settle from the last change,
        two clicks 50 ms apart."""
        time.sleep(settle)
        self.xdotool("mousemove", *(str(w) for w in where))
        self.xdotool("click", "--repeat", "2", "--delay", "50", "1")

    # -- windows ----------------------------------------------------------

    def windows_named(self, name):
        """The visible windows of exactly that name."""
        return self.xdotool("search", "--onlyvisible", "--name", f"^{re.escape(name)}$", check=False).split()

    def find_window(self, name):
        found = self.windows_named(name)
        return found[0] if found else None

    def wait_window(self, name, timeout=20, forbidden=None):
        """The first visible window of that name; fails at once if a window
        named `forbidden` shows up first, or the program ends first."""
        def found():
            if forbidden and self.windows_named(forbidden):
                raise AssertionError(f'a "{forbidden}" window appeared while waiting for "{name}"')
            window = self.find_window(name)
            if window is None and self.program is not None and self.program.poll() is not None:
                raise AssertionError(f'the program ended ({self.program.returncode}) before a "{name}" window:\n'
                                     f"{self.program_output()}")
            return window
        return wait_until(f'a "{name}" window', found, timeout, interval=0.2)

    def window_name(self, window):
        """The window's name, or "" once it is gone."""
        return self.xdotool("getwindowname", window, check=False)

    def focused_window(self):
        """The window keys go to, or None. (Not the window manager's
        _NET_ACTIVE_WINDOW: until it catches up that still names a box just
        closed, whose id the next box, on a connection of its own, may
        already have taken before it is mapped, and a key sent then is
        lost.)"""
        return self.xdotool("getwindowfocus", "-f", check=False) or None

    def geometry(self, window):
        """Client area of a window: x, y on the screen, width, height.
        (xwininfo, since xdotool's position is off under a reparenting
        window manager.)"""
        values = {}
        for line in self.run(["xwininfo", "-id", window]).splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def wait_geometry(self, window, wanted, timeout):
        seen = []

        def there():
            seen[:] = [self.geometry(window)]
            return seen[0] == tuple(wanted)
        try:
            wait_until(f"the window at {tuple(wanted)}", there, timeout)
        except AssertionError as error:
            raise AssertionError(f"{error}; it is at {seen[0]}") from None

    # -- screenshots ------------------------------------------------------

    def screenshot(self, area=None):
        """The whole screen, whatever its size (the demo may run on the
        caller's own display), or the (x, y, width, height) part of it."""
        ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=20, check=True).stdout
        shot = parse_ppm(ppm)
        if self.own_display and (shot.width, shot.height) != (self.width, self.height):
            raise AssertionError(f"screenshot of {shot.width}x{shot.height}, the screen is {self.width}x{self.height}")
        return shot if area is None else shot.crop(*area)

    def client_shot(self, window):
        return self.screenshot(self.geometry(window))

    def save_screenshot(self, path, window="root"):
        subprocess.run(["import", "-window", window, path], env=self.env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=20, check=True)

    # -- the program under test -------------------------------------------

    def launch(self, argv, env, log_name):
        """Starts the program under test in a session of its own, its output
        in log_name in the scratch directory."""
        self.program_log = os.path.join(self.scratch, log_name)
        with open(self.program_log, "w") as log:
            self.program = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT, start_new_session=True)
        return self.program

    def program_output(self):
        if self.program_log is None:
            return ""
        with open(self.program_log, errors="replace") as log:
            return log.read()

    def wait_exit(self, timeout=15):
        try:
            code = self.program.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program is still running {timeout} s later:\n{self.program_output()}")
        if code != 0:
            # What it said on the way out, for whoever reads a failed run.
            print(f"the program exited with code {code}:\n{self.program_output()}", file=sys.stderr)
        return code

    def assert_running(self, what="early"):
        """Fails, with what the program said, once it has ended."""
        if self.program.poll() is not None:
            raise AssertionError(f"the program ended {what} with code {self.program.returncode}:\n"
                                 f"{self.program_output()}")

    def quit_with(self, what, *keys, window=None, timeout=15):
        """The keys end the program, which is still running, with exit code 0."""
        self.assert_running(f"by itself before {what}")
        self.press(*keys, window=window)
        code = self.wait_exit(timeout)
        assert code == 0, f"{what}: exit code {code}"

    def seconds_to_quit(self, what, key, window=None, timeout=15):
        """As quit_with for one key; the seconds from the key reaching the
        display server to the end of the program. Neither the start of the
        tools that type it nor a polling wait's lag is counted: on a loaded
        machine either can take longer than the program itself. (The key
        goes out before xdotool has ended, so the time comes out short by
        that end: a few milliseconds, some tens on a loaded machine.)"""
        self.assert_running(f"by itself before {what}")
        if window is not None:
            self.xdotool("windowfocus", "--sync", window)
        self.xdotool("keydown", "--clearmodifiers", key)
        sent = time.monotonic()
        self.xdotool("keyup", "--clearmodifiers", key, check=False)
        ended = self.wait_end(timeout)
        code = self.wait_exit(END_SECONDS)
        assert code == 0, f"{what}: exit code {code}"
        return ended - sent

    def wait_end(self, timeout):
        """The moment the program is seen to end, waiting on the process
        itself; fails, with what it said, if it still runs after timeout."""
        if self.program.returncode is not None:
            return time.monotonic()
        handle = os.pidfd_open(self.program.pid)
        try:
            ended, _, _ = select.select([handle], [], [], timeout)
        finally:
            os.close(handle)
        if not ended:
            raise AssertionError(f"the program is still running {timeout} s later:\n{self.program_output()}")
        return time.monotonic()

    def assert_ended_cleanly(self, what, timeout=15):
        """The program ends by itself within the timeout, with exit code 0 and
        nothing of it left."""
        code = self.wait_exit(timeout)
        assert code == 0, f"{what}: exit code {code}"
        self.assert_nothing_left()

    def assert_nothing_left(self):
        """No process of the program's group survives it."""
        try:
            os.killpg(self.program.pid, 0)
        except ProcessLookupError:
            return
        raise AssertionError("a process of the program's group is still running")

    def running_in_group(self):
        """Names of the processes of the program's group that still run (a
        killed program leaves the reaping of its children to init, so an
        ended child may linger as a zombie)."""
        return [p.name for p in processes() if p.group == self.program.pid and p.state != "Z"]

    def program_children(self):
        """Names of the program's child processes (a message box's helper)."""
        return [p.name for p in processes() if p.parent == self.program.pid]


class PipeWire:
    """A private PipeWire session in a rig's runtime directory, as a PipeWire
    desktop runs it: PipeWire, WirePlumber as its session manager and
    pipewire-pulse serving the rig's PulseAudio socket, on a session bus of
    their own (WirePlumber gives up without one), each in Debian's own
    configuration. No system or user service is asked for anything; the
    rig's close() ends them with everything else. The fake sink and the
    test microphone on its monitor are made through pipewire-pulse, the
    modules PulseAudio loads from its script."""

    # What would lead a client to another PipeWire (the bus is set anew).
    INHERITED = ("PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR")
    MODULES = [line.split()[1:] for line in PULSE_SCRIPT.splitlines()
               if line.startswith("load-module") and "native-protocol" not in line]
    DEFAULTS = [line.split() for line in PULSE_SCRIPT.splitlines() if line.startswith("set-default")]

    def __init__(self, rig):
        self.rig = rig
        self.runtime = rig.env["XDG_RUNTIME_DIR"]
        self.bus = os.path.join(self.runtime, "bus")
        rig.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + self.bus
        self.processes = []

    def log_paths(self):
        return [os.path.join(self.rig.scratch, f"{name}.log")
                for name in ("dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse")]

    def _spawn(self, argv):
        process = self.rig.spawn(argv, stdout=self.rig.log(f"{argv[0]}.log", "a"), stderr=subprocess.STDOUT)
        self.processes.append(process)
        return process

    def _running(self, name):
        """The session's processes of that program still running."""
        return [p for p in self.processes if p.args[0] == name and p.poll() is None]

    def _wait_socket(self, process, path):
        def listens():
            if process.poll() is not None:
                raise AssertionError(f"{process.args[0]} ended at start with code {process.returncode}")
            return os.path.exists(path)
        wait_until(f"{process.args[0]}'s socket", listens, 30, interval=0.05)

    def start(self):
        """The session; returns once pipewire-pulse answers with the test
        microphone as its default source (which WirePlumber sets)."""
        self._wait_socket(self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                       "--address=unix:path=" + self.bus]), self.bus)
        self._wait_socket(self._spawn(["pipewire"]), os.path.join(self.runtime, "pipewire-0"))
        self._spawn(["wireplumber"])
        pulse = self._spawn(["pipewire-pulse"])

        def answers():
            if pulse.poll() is not None:
                raise AssertionError(f"pipewire-pulse ended at start with code {pulse.returncode}")
            return self.rig.run(["pactl", "info"], check=False)
        wait_until("pipewire-pulse", answers, 30)
        for module in self.MODULES:
            self.rig.pactl("load-module", *module)
        for command in self.DEFAULTS:
            self.rig.pactl(*command)
        self.rig.wait_sound_server(pulse, "pipewire-pulse")

    def stop_session_manager(self):
        """Kills WirePlumber as a crash would: PipeWire still lists its
        nodes, but nothing links a new stream to them."""
        for process in self._running("wireplumber"):
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=END_SECONDS)

    def freeze(self, frozen=True):
        """Stops PipeWire itself as a hung daemon would (SIGSTOP; SIGCONT when
        not frozen): its socket still takes connections, and nothing answers
        on them."""
        for process in self._running("pipewire"):
            os.killpg(process.pid, signal.SIGSTOP if frozen else signal.SIGCONT)

    def stop(self):
        """Kills the whole session as a crash would."""
        for process in reversed(self.processes):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(timeout=END_SECONDS)
            self.rig.processes.remove(process)
        self.processes = []
        # a new session starts on fresh sockets
        for name in ("bus", "pipewire-0", "pipewire-0.lock", os.path.join("pulse", "native")):
            try:
                os.remove(os.path.join(self.runtime, name))
            except FileNotFoundError:
                pass

    def pw_dump(self):
        """PipeWire's objects, as pw-dump lists them."""
        return json.loads(self.rig.run(["pw-dump"]))

    def nodes(self):
        """The properties of each node of the graph, by its id."""
        return {item["id"]: item["info"]["props"] for item in self.pw_dump()
                if item.get("type") == "PipeWire:Interface:Node" and item.get("info")}

    def links(self):
        """(output node, input node, state) of each link of the graph."""
        return [(item["info"]["output-node-id"], item["info"]["input-node-id"], item["info"]["state"])
                for item in self.pw_dump() if item.get("type") == "PipeWire:Interface:Link" and item.get("info")]
