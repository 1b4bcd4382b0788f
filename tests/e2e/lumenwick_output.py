"""What the program shows, as the end-to-end tests, the benchmarks and the
demo judge it: its texts, the grey it paints for a colour, and its icon's
pixels as tools/make_icon.py reads them from the icon map.
"""

import os
import sys

# The program's texts, as it shows them.
USE_DEVICE = "このデバイスを使用しますか？"  # caption of the question for each camera
NO_DEVICE = "ERROR"  # caption of the box when there is no camera
NO_DEVICE_TEXT = "ビデオキャプチャデバイスが存在しません"
BIND_FAILED_TEXT = "バインド失敗"  # text of the box when a chosen camera cannot be used
WINDOW_TITLE = "Lumenwick"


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
