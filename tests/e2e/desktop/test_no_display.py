"""Without a display the program says so in one line and exits 1: no
display named at all, or one that cannot be opened, which the line names."""

import os
import subprocess
import sys
import tempfile

from e2e_session import arguments


def unused_display():
    number = 1500
    while os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
        number += 1
    return f":{number}"


def main():
    args = arguments()
    base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    base["GST_PLUGIN_PATH"] = os.path.abspath(args.plugins)
    base["LUMENWICK_VCAM_DEVICES"] = "Camera,320x240,30,c86432"
    x_display = unused_display()
    runtime = tempfile.mkdtemp(prefix="lumenwick-no-display-")
    # (case, environment, what the line must name: the displays that were tried)
    cases = [
        ("no display set", {}, ["DISPLAY"]),
        ("an X display that is not there", {"DISPLAY": x_display}, [f"DISPLAY={x_display}"]),
        ("a Wayland display that is not there", {"WAYLAND_DISPLAY": "lumenwick-none", "XDG_RUNTIME_DIR": runtime},
         ["WAYLAND_DISPLAY=lumenwick-none"]),
        ("neither display there", {"DISPLAY": x_display, "WAYLAND_DISPLAY": "lumenwick-none",
                                   "XDG_RUNTIME_DIR": runtime},
         [f"DISPLAY={x_display}", "WAYLAND_DISPLAY=lumenwick-none"]),
    ]
    try:
        for name, extra, named in cases:
            check(args, name, {**base, **extra}, named)
    finally:
        os.rmdir(runtime)
    return 0


def check(args, name, env, named):
    result = subprocess.run([args.program], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    lines = result.stderr.decode(errors="replace").splitlines()
    assert result.returncode == 1, f"{name}: exit code {result.returncode}"
    assert len(lines) == 1 and lines[0].startswith("lumenwick: "), f"{name}: stderr {lines}"
    missing = [display for display in named if display not in lines[0]]
    assert not missing, f"{name}: the line does not name {missing}: {lines[0]}"
    assert result.stdout == b"", f"{name}: stdout {result.stdout!r}"
    print(f"{name}: {lines[0]}")


if __name__ == "__main__":
    sys.exit(main())
