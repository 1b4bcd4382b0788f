"""The program's options: --help and -h print the usage, --version the
version, each on standard output with exit 0; an unknown option or any
other argument is one line on standard error and exit 2. None of them opens
a display: the program is started with a display that is not there (Linux)
or none at all (Wine), where starting for real fails or shows a box.

    test_command_line.py --program PROGRAM --version X.Y.Z [--wine-prefix DIR]
"""

import argparse
import contextlib
import os
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--wine-prefix", help="run the program (an exe) under Wine in this prefix")
    args = parser.parse_args()

    argv = [args.program]
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    # What the usage must tell: the keys and the environment read.
    usage_words = ["Usage: lumenwick", "double click", "Esc", "--help", "--version", "Environment:"]
    wine = contextlib.nullcontext()
    if args.wine_prefix:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e", "wine"))
        import wine_prefix
        env = wine_prefix.wine_environment(args.wine_prefix)
        argv = ["wine", args.program]
        wine = wine_prefix.wine_running(args.wine_prefix, env)
    else:
        env["DISPLAY"] = ":1499"  # no such display: a program that opened it would say so and exit 1
        usage_words += ["DISPLAY", "WAYLAND_DISPLAY", "LANG"]

    # (arguments, exit code, what stdout holds, what the one line on stderr holds)
    cases = [
        (["--help"], 0, usage_words, None),
        (["-h"], 0, usage_words, None),
        (["--version"], 0, [f"lumenwick {args.version}"], None),
        (["--version", "--help"], 0, [f"lumenwick {args.version}"], None),
        (["--frobnicate"], 2, None, "unknown option '--frobnicate'"),
        (["--help", "-x"], 2, None, "unknown option '-x'"),
        (["picture.png"], 2, None, "unexpected argument 'picture.png'"),
    ]
    failures = []
    with wine:
        for arguments, code, out_words, err_words in cases:
            name = " ".join(arguments)
            result = subprocess.run(argv + arguments, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=60, encoding="utf-8", errors="replace")
            out, err = result.stdout.replace("\r\n", "\n"), result.stderr.replace("\r\n", "\n")
            problems = []
            if result.returncode != code:
                problems.append(f"exit {result.returncode}, not {code}")
            if out_words is not None:
                problems += [f"stdout lacks {word!r}" for word in out_words if word not in out]
                if err:
                    problems.append(f"stderr {err!r}")
                if arguments[0] == "--version" and out != f"lumenwick {args.version}\n":
                    problems.append(f"version output {out!r}")
            else:
                lines = err.splitlines()
                if out:
                    problems.append(f"stdout {out!r}")
                if len(lines) != 1 or not lines[0].startswith("lumenwick: ") or err_words not in lines[0]:
                    problems.append(f"stderr is not one line naming {err_words!r}: {err!r}")
            if problems:
                failures.append(f"{name}: " + "; ".join(problems))
            else:
                print(f"{name}: exit {code}, " + (out.splitlines()[0] if out else err.strip()))
    assert not failures, "\n".join(failures)
    return 0


if __name__ == "__main__":
    sys.exit(main())
