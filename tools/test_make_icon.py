#!/usr/bin/env python3
"""The icon generator refuses maps it cannot turn into a 16-colour 32x32
icon, and what it writes decodes back to the map, transparency included."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "make_icon.py")

COLOURS = ["transparent"] + [f"{i * 16:02X}{255 - i * 16:02X}{i * 8:02X}" for i in range(16)]
KEYS = ".0123456789abcdefg"


def palette(count):
    return ["palette"] + [f"{KEYS[i]} {COLOURS[i]}" for i in range(count)]


def square(fill="1"):
    return [fill * 32 for _ in range(32)]


# Each map differs from a good one in one way; "good" ones must go through
# and survive the check, the others must be refused.
CASES = [
    ("good", palette(3) + ["pixels"] + square(), True),
    ("sixteen colours", palette(16) + ["pixels"] + [KEYS[y % 16] * 32 for y in range(32)], True),
    ("mixed rows", palette(4) + ["pixels"] + [(".12" * 11)[:32] for _ in range(32)], True),
    ("seventeen colours", palette(17) + ["pixels"] + square(), False),
    ("31 rows", palette(3) + ["pixels"] + square()[:31], False),
    ("33 rows", palette(3) + ["pixels"] + square() + ["1" * 32], False),
    ("short row", palette(3) + ["pixels"] + square()[:31] + ["1" * 31], False),
    ("unknown character", palette(3) + ["pixels"] + square()[:31] + ["1" * 31 + "z"], False),
    ("bad colour", ["palette", ". transparent", "1 12345G", "pixels"] + square(), False),
    ("key twice", ["palette", "1 000000", "1 FFFFFF", "pixels"] + square(), False),
]


def main():
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for name, lines, good in CASES:
            source = os.path.join(scratch, "map.txt")
            ico = os.path.join(scratch, "out.ico")
            cpp = os.path.join(scratch, "out.cpp")
            with open(source, "w", encoding="utf-8") as f:
                f.write("\n".join(["# " + name] + lines) + "\n")
            made = subprocess.run([sys.executable, TOOL, source, ico, cpp], capture_output=True, text=True)
            if made.returncode != 0:
                if good:
                    failures.append(f"{name}: refused: {made.stderr.strip()}")
                continue
            if not good:
                failures.append(f"{name}: accepted")
                continue
            checked = subprocess.run([sys.executable, TOOL, "--check", source, ico, cpp], capture_output=True,
                                     text=True)
            if checked.returncode != 0:
                failures.append(f"{name}: {checked.stderr.strip()}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
