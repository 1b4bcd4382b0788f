"""What the desktop rig, the Wine rig, the benchmarks and the demo share:
the program's own texts, its grey, the test sound server and tone, the
double click, the GStreamer plugins the program may see, and the icon's
pixel map as the icon tool reads it."""
import os
import sys
import time

# The program's texts, as it shows them.
USE_DEVICE = "このデバイスを使用しますか？"  # caption of the question for each camera
NO_DEVICE = "ERROR"  # caption of the box when there is no camera
NO_DEVICE_TEXT = "ビデオキャプチャデバイスが存在しません"
WINDOW_TITLE = "Lumenwick"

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


def paplay_command(latency_ms, path=None):
    """paplay playing raw 16-bit samples at the program's rate into the fake
    sink, from `path` or from its standard input."""
    return (["paplay", f"--latency-msec={latency_ms}", "--raw", "--format=s16le", f"--rate={RATE}",
             f"--channels={CHANNELS}", "--device=fake"] + ([path] if path is not None else []))


def grey_of(red, green, blue):
    """The grey the program shows for a uniform colour, in its own order of
    operations."""
    t = 0.11 * blue
    t = 0.59 * green + t
    v = 0.3 * red + t
    v = v + 0.499
    if v != v or v < 0:
        return 0
    return 255 if v > 255.0 else int(v)


# clicks taken in while a change settles can count as two single ones
DOUBLE_CLICK_SETTLE = 0.6


def double_click(xdotool, *where, settle=DOUBLE_CLICK_SETTLE):
    """A user's double click at `where` (xdotool mousemove's arguments):
    after `settle` seconds, two clicks 50 ms apart. `xdotool` runs one
    xdotool command on the rig's display."""
    time.sleep(settle)
    xdotool("mousemove", *(str(w) for w in where))
    xdotool("click", "--repeat", "2", "--delay", "50", "1")


def _plugin_list():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gst_plugins.txt")
    with open(path, encoding="utf-8") as names:
        return tuple(line.strip() for line in names if line.strip() and not line.startswith("#"))


# The system GStreamer plugins the program and the virtual cameras use (the
# backend tests' list too): the tests see only these.
GST_PLUGINS_USED = _plugin_list()


def icon_pixels(path):
    """The icon's 32x32 pixel map read by the icon tool: rows of (R, G, B),
    or None where it is transparent."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
    try:
        import make_icon
    finally:
        sys.path.pop(0)
    palette, rows = make_icon.read_map(path)
    return [[palette[c] for c in row] for row in rows]
