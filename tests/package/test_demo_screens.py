"""The demo a newcomer runs on the display they have: screens of other
sizes than the test rig's, with and without a window manager. Each case
starts its own X server of that size, runs demo.py on it as DISPLAY, and
checks the exit code and the size of the screenshot it wrote."""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "..", "..", "demo", "demo.py")

# screen, window manager, the window the demo should make
CASES = [
    ((1920, 1080), True, (640, 480)),
    ((1280, 1024), False, (640, 480)),
    ((640, 480), False, (512, 384)),
]


def start_x(width, height, processes):
    read_end, write_end = os.pipe()
    processes.append(subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                                       "-nolisten", "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                raise AssertionError("Xvfb did not start")
            number += chunk
    return ":" + number.decode().strip()


def start_openbox(display, scratch, processes):
    ready = os.path.join(scratch, "openbox-ready")
    processes.append(subprocess.Popen(["openbox", "--sm-disable", "--startup", f"touch {ready}"],
                                      env=dict(os.environ, DISPLAY=display, HOME=scratch), stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    deadline = time.monotonic() + 30
    while not os.path.exists(ready):
        if time.monotonic() > deadline:
            raise AssertionError("openbox did not start")
        time.sleep(0.05)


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
        processes = []
        with tempfile.TemporaryDirectory(prefix="lumenwick-demo-screen-") as scratch:
            try:
                display = start_x(width, height, processes)
                if managed:
                    start_openbox(display, scratch, processes)
                shot = os.path.join(scratch, "demo.png")
                env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
                env["DISPLAY"] = display
                result = subprocess.run([sys.executable, DEMO, "--program", args.program, "--plugins", args.plugins,
                                         "--output", shot, "--seconds", "1"], env=env, stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True, timeout=120)
                if result.returncode != 0:
                    failures.append(f"{name}: exit {result.returncode}\n{result.stdout}{result.stderr}")
                elif png_size(shot) != window:
                    failures.append(f"{name}: screenshot of {png_size(shot)}, not {window}")
                else:
                    print(f"{name}: passed, window {window[0]}x{window[1]}")
            finally:
                for process in reversed(processes):
                    process.terminate()
                    process.wait(timeout=10)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
