"""One end-to-end test of the real desktop lumenwick: the shared rig
(tests/e2e/rig.py: display, openbox, sound server, tones, input,
screenshots) plus what is this program's own: the virtual cameras and the
private GStreamer plugin directory, weston for the Wayland runs, starting
and judging the program, its boxes and its bars.
"""

import argparse
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
# What the tests, the benchmarks and the demo take from the rig through here.
from lumenwick_output import NO_DEVICE, USE_DEVICE, WINDOW_TITLE, grey_of  # noqa: E402,F401
from rig import (CHANNELS, GST_PLUGINS_USED, PULSE_SCRIPT, RATE, SCREEN_HEIGHT, SCREEN_WIDTH,  # noqa: E402,F401
                 TONE_LOOP, Rig, tone_samples, wait_until)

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


def private_plugin_directory(scratch, extra=()):
    """A directory holding links to just the system plugins the tests need
    (and those named in extra), or None when GStreamer's plugin directory
    cannot be found."""
    try:
        system = subprocess.run(["pkg-config", "--variable=pluginsdir", "gstreamer-1.0"], capture_output=True,
                                text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        return None
    if not system or not os.path.isdir(system):
        return None
    directory = os.path.join(scratch, "gst-system-plugins")
    os.makedirs(directory)
    for name in GST_PLUGINS_USED + tuple(extra):
        path = os.path.join(system, f"libgst{name}.so")
        if os.path.exists(path):
            os.symlink(path, os.path.join(directory, os.path.basename(path)))
    return directory


def argument_parser():
    """The command line every run takes (a benchmark adds its own)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the lumenwick binary")
    parser.add_argument("--plugins", required=True, help="directory of the virtual camera plugin")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    return parser


def arguments():
    end_before_the_timeout()
    return argument_parser().parse_args()


def end_before_the_timeout():
    """A run still going after LUMENWICK_E2E_SECONDS (ctest's timeout for
    it, less a margin) fails where it is: the session it is in then says
    what the program said, and ends its processes, which ctest's kill at the
    timeout would leave unsaid."""
    seconds = int(os.environ.get("LUMENWICK_E2E_SECONDS") or 0)
    if seconds <= 0:
        return

    def ran_out(*_):
        raise AssertionError(f"the run is still going {seconds} s after its start, near its timeout")
    signal.signal(signal.SIGALRM, ran_out)
    signal.alarm(seconds)


def run_cases(*cases):
    """Runs each case on the command line's arguments, in order; the exit
    code of a test that got through them all."""
    args = arguments()
    for case in cases:
        case(args)
    return 0


class Session(Rig):
    """own_display=False uses the DISPLAY the caller has (the demo on a
    real desktop); sound and cameras are private either way."""

    def __init__(self, args, cameras="", own_display=True, wayland=False, monitors=None, wayland_scale=1,
                 xvfb_options=(), pipewire=False, plugins=()):
        """wayland: weston on the private display instead of openbox, the
        program seeing only its socket; wayland_scale: the scale of
        weston's output; pipewire: a PipeWire session serves the sound,
        and GStreamer's PipeWire plugin is among those the program sees;
        plugins: more system plugins it sees. The rest as for Rig."""
        super().__init__(own_display=own_display or wayland, window_manager=not wayland, monitors=monitors,
                         xvfb_options=xvfb_options, keep=args.keep, pipewire=pipewire)
        self.args = args
        self.wayland = wayland
        self.wayland_scale = wayland_scale
        self.env.update({
            "GST_PLUGIN_PATH": os.path.abspath(args.plugins),
            "GST_REGISTRY": os.path.join(self.scratch, "gst-registry.bin"),
            "LUMENWICK_VCAM_DEVICES": cameras,
        })
        plugins = private_plugin_directory(self.scratch, list(plugins) + (["pipewire"] if pipewire else []))
        if plugins is not None:
            self.env["GST_PLUGIN_SYSTEM_PATH"] = plugins
        self.publishers = {}
        # The tools (xdotool, import) always speak X; the program may not.
        self.program_env = self.env

    def start(self):
        super().start()
        if self.wayland:
            self._start_wayland()

    def _start_wayland(self):
        """weston on the X display, its output a window covering the whole
        X screen: a screenshot of the X root is the compositor's output.
        The program sees only the Wayland socket, as in a pure Wayland
        session."""
        config = os.path.join(self.scratch, "weston.ini")
        with open(config, "w") as out:
            out.write(WESTON_CONFIG)
        self.spawn(["weston", f"--config={config}", "--backend=x11-backend.so", "--use-pixman",
                    f"--width={SCREEN_WIDTH // self.wayland_scale}", f"--height={SCREEN_HEIGHT // self.wayland_scale}",
                    f"--scale={self.wayland_scale}", f"--socket={WAYLAND_SOCKET}"],
                   stdout=self.log("weston.log"), stderr=subprocess.STDOUT)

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

    # -- cameras published through PipeWire ------------------------------------

    def publish_camera(self, name, rgb, size=(640, 480), fps=30, path=None):
        """A camera published into the PipeWire session as a node of class
        Video/Source: a uniform colour in YUY2, as a webcam sends it. With a
        device node path it carries the properties PipeWire gives a V4L2
        camera it owns (api.v4l2.path, object.path "v4l2:PATH"). Returns
        the node's object.serial once PipeWire lists it; the publishing
        process is kept in self.publishers under the name."""
        properties = ["media.class=Video/Source", f'node.description="{name}"']
        if path is not None:
            properties += [f"api.v4l2.path={path}", f"object.path=v4l2:{path}", "device.api=v4l2"]
        width, height = size
        colour = "0xff%02x%02x%02x" % rgb
        # gst-launch-1.0 parses its arguments again: the structure is quoted
        # whole, and the quotes inside it escaped.
        structure = ",".join(["props"] + properties).replace('"', '\\"')
        self.publishers[name] = self.spawn(["gst-launch-1.0", "videotestsrc", "is-live=true", "pattern=solid-color",
                    f"foreground-color={colour}", "!",
                    f"video/x-raw,format=YUY2,width={width},height={height},framerate={fps}/1", "!",
                    "pipewiresink", "mode=provide", f'stream-properties="{structure}"'],
                   stdout=self.log(f"camera {name}.log"), stderr=subprocess.STDOUT)

        def listed():
            for props in self.pipewire.nodes().values():
                if props.get("node.description") == name and props.get("media.class") == "Video/Source":
                    return str(props["object.serial"])
            return None
        return wait_until(f"PipeWire to list {name}", listed, 20, interval=0.2)

    def consume_camera(self, serial, frames):
        """A second program on the camera: gst-launch-1.0 taking `frames`
        frames of the node through pipewiresrc, then ending."""
        return self.spawn(["gst-launch-1.0", "-q", "pipewiresrc", f"target-object={serial}", f"num-buffers={frames}",
                           "!", "video/x-raw", "!", "fakesink"],
                          stdout=self.log("consumer.log", "a"), stderr=subprocess.STDOUT)

    # -- the program ----------------------------------------------------------

    def start_program(self):
        return self.launch([self.args.program], self.program_env, "lumenwick.log")

    def start_accepting_camera(self):
        """The tone, the program and its first camera accepted; the main window."""
        return self.start_accepting_camera_timed()[0]

    def start_accepting_camera_timed(self, before_answer=None):
        """As start_accepting_camera, with before_answer(self) run while the
        box is up; the main window and the seconds from Yes to it."""
        self.play_tone()
        self.start_program()
        box = self.wait_box(USE_DEVICE)
        if before_answer is not None:
            before_answer(self)
        asked = time.monotonic()
        self.answer_box(box, "Return")
        window = self.main_window()
        return window, time.monotonic() - asked

    def box_frame(self, window):
        """The window manager's frame around a window, or None while it has
        none: a new box gets a new frame even when it reuses the window id of
        the box before it (SDL opens each box on a connection of its own), and
        looks the same when it shows the same name. A box the window manager
        has not taken in yet is still a child of the root."""
        for line in self.run(["xwininfo", "-tree", "-id", window], check=False).splitlines():
            if line.strip().startswith("Parent window id:"):
                return None if "(the root window)" in line else line.split(":", 1)[1].split()[0]
        return None

    def decline_and_next(self, box):
        """Declines a camera box; the next camera box, or None once the
        program has ended without one."""
        frame = self.box_frame(box)
        self.xdotool("key", "--clearmodifiers", "Escape")

        def next_box():
            if self.program.poll() is not None:
                return "ended"
            window = self.focused_window()
            if window and self.xdotool("getwindowname", window, check=False) == USE_DEVICE:
                return window if self.box_frame(window) not in (None, frame) else None
            return None
        found = wait_until("the next box or the end of the program", next_box, 20)
        return None if found == "ended" else found

    def decline_every_box(self):
        """Declines every camera box the program shows; how many there were,
        once it has ended with exit code 0."""
        boxes = 0
        box = self.wait_box(USE_DEVICE)
        while box is not None:
            boxes += 1
            box = self.decline_and_next(box)
        code = self.wait_exit()
        assert code == 0, f"every camera declined: exit code {code}"
        return boxes

    def quit_cleanly(self, what):
        """Esc ends the program, which is still running, with exit code 0 and
        nothing of it left."""
        self.quit_with(what, "Escape")
        self.assert_nothing_left()

    def main_window(self, timeout=20):
        return self.wait_window(WINDOW_TITLE, timeout)

    def find_main_window(self):
        return self.find_window(WINDOW_TITLE)

    def wait_box(self, caption, timeout=20, watch=None):
        """The focused window once it is a message box with this caption;
        watch(), if given, runs at every look."""
        def focused_box():
            if watch is not None:
                watch()
            self.assert_running()
            window = self.focused_window()
            if not window:
                return None
            return window if self.window_name(window) == caption else None
        return wait_until(f'the "{caption}" box', focused_box, timeout)

    def answer_box(self, window, key):
        """Presses key in the box and waits until it is gone or replaced by
        the next one (which may reuse its window id)."""
        before = self._box_pixels(window)
        self.press(key)

        def answered():
            if self.window_name(window) == "":
                return True
            now = self._box_pixels(window)
            return now is None or now != before
        wait_until("the box to be answered", answered, 10)

    def _box_pixels(self, window):
        """The box's pixels, or None once it is gone."""
        try:
            area = self.geometry(window)
        except (AssertionError, KeyError, ValueError):
            return None
        return self.screenshot(area).data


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

