"""The demo a newcomer runs on the display they have: screens of other
sizes than the test rig's, with and without a window manager. Each case
starts its own X server of that size, runs demo.py on it as DISPLAY, and
checks the exit code and the size of the screenshot it wrote."""

import argparse
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "..", "..", "demo", "demo.py")
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from rig import Rig  # noqa: E402

# screen, window manager, the window the demo should make
CASES = [
    ((1920, 1080), True, (640, 480)),
    ((1280, 1024), False, (640, 480)),
    ((640, 480), False, (512, 384)),
]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", head[16:24])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--plugins", required=True)
    args = parser.parse_args()
    failures = []
    for (width, height), managed, window in CASES:
        name = f"{width}x{height} {'with openbox' if managed else 'without a window manager'}"
        # The rig's display and window manager only: the demo brings its
        # own sound server and camera.
        with Rig(screen=(width, height), window_manager=managed, sound=False) as rig:
            shot = os.path.join(rig.scratch, "demo.png")
            env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
            env["DISPLAY"] = rig.env["DISPLAY"]
            result = subprocess.run([sys.executable, DEMO, "--program", args.program, "--plugins", args.plugins,
                                     "--output", shot, "--seconds", "1"], env=env, stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, timeout=120)
            if result.returncode != 0:
                failures.append(f"{name}: exit {result.returncode}\n{result.stdout}{result.stderr}")
            elif png_size(shot) != window:
                failures.append(f"{name}: screenshot of {png_size(shot)}, not {window}")
            else:
                print(f"{name}: passed, window {window[0]}x{window[1]}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
