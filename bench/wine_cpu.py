"""CPU use of the real Windows program under Wine, on the Windows tests'
rig: the DirectShow test camera with the given modes, a steady tone, the
camera box answered Yes, then the program left alone for a while. Prints
the process's user + sys time over wall time, as a share of one core
(the test camera runs inside the process and copies one prepared frame per
period, a small part of it).

    python3 tests/e2e/wine/wine_prefix.py prefix /tmp/lumenwick-cpu \\
        --camera-dll build/windows/tests/e2e/cameras/directshow/lumenwick_test_camera.dll --camera-name Camera
    python3 bench/wine_cpu.py --exe build/windows/platform/win32/lumenwick.exe --prefix /tmp/lumenwick-cpu \\
        [--modes "YUY2 1920x1080@5,YUY2 640x480@30,MJPG 1280x720@30"] [--seconds 30] [--work DIR]
"""

import argparse
import os
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "wine"))
import scenarios  # noqa: E402
from wine_session import Session  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
SETTLE_SECONDS = 3


def program_pid(exe):
    """The Wine process running `exe`."""
    name = os.path.basename(exe).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                first = f.read().split(b"\0")[0]
        except OSError:
            continue
        if first.endswith(name):
            return int(entry)
    raise AssertionError(f"no process runs {exe}")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--prefix", required=True, help="a Wine prefix with the test camera registered")
    parser.add_argument("--modes", default="RGB24 640x480@30", help="the test camera's modes")
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--work", help="where the run's logs go (a temporary folder by default)")
    args = parser.parse_args()
    args.exe = os.path.abspath(args.exe)
    args.work = args.work or tempfile.mkdtemp(prefix="lumenwick-wine-cpu-")
    args.camera_size = "320x240"
    args.picture = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "cameras", "directshow",
                                "test_picture.h")
    with Session(args.work, os.path.abspath(args.prefix)) as session:
        window, _ = scenarios.open_camera(session, args, modes=args.modes)
        session.start_tone()
        time.sleep(SETTLE_SECONDS)
        pid = program_pid(args.exe)
        start, ticks = time.monotonic(), cpu_ticks(pid)
        time.sleep(args.seconds)
        wall, used = time.monotonic() - start, cpu_ticks(pid) - ticks
        print(f"{args.modes}, connected as {scenarios.connected_mode(args)}: "
              f"{100.0 * used / TICKS / wall:.1f} % of one core over {wall:.0f} s")
        scenarios.quit_with_escape(session, window)
    return 0


if __name__ == "__main__":
    sys.exit(main())
