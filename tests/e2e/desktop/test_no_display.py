"""Without a display the program says so in one line and exits 0: no
display named at all, or one that cannot be opened."""

import os
import subprocess
import sys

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
    for name, extra in [("no display set", {}), ("a display that is not there", {"DISPLAY": unused_display()})]:
        result = subprocess.run([args.program], env={**base, **extra}, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=30)
        lines = result.stderr.decode(errors="replace").splitlines()
        assert result.returncode == 0, f"{name}: exit code {result.returncode}"
        assert len(lines) == 1 and lines[0].startswith("lumenwick: "), f"{name}: stderr {lines}"
        assert result.stdout == b"", f"{name}: stdout {result.stdout!r}"
        print(f"{name}: {lines[0]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
