#!/usr/bin/env python3
"""Writes the program's icon map as PNGs for the desktop's icon theme, one
for each size the theme wants, in the theme's layout (SIZExSIZE/apps/).

    make_icon_png.py MAP DIR            writes DIR/SIZExSIZE/apps/lumenwick.png
    make_icon_png.py --check MAP DIR    reads them back and compares every
                                        pixel with the map

Every size is the map itself, each pixel of a size taken whole from the map
pixel under its centre: no blending, so no colour the map does not have.
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import make_icon  # noqa: E402  the map's reader, its rules and the PNG writer and reader

SIZES = (16, 32, 48, 64, 128, 256)


def icon_path(directory, size):
    return os.path.join(directory, f"{size}x{size}", "apps", "lumenwick.png")


def check(map_path, directory):
    palette, rows = make_icon.read_map(map_path)
    for size in SIZES:
        path = icon_path(directory, size)
        with open(path, "rb") as f:
            got = make_icon.decode_png(f.read())
        if len(got) != size:
            raise make_icon.MapError(f"{path}: {len(got)}x{len(got)}, not {size}x{size}")
        wanted = make_icon.scaled(palette, rows, size)
        for y in range(size):
            for x in range(size):
                if got[y][x] != wanted[y][x]:
                    raise make_icon.MapError(f"{path}: pixel ({x}, {y}) is {got[y][x]:08x}, the map says {wanted[y][x]:08x}")


def main(argv):
    try:
        if len(argv) == 4 and argv[1] == "--check":
            check(argv[2], argv[3])
            return 0
        if len(argv) != 3:
            print(__doc__, file=sys.stderr)
            return 2
        palette, rows = make_icon.read_map(argv[1])
        for size in SIZES:
            path = icon_path(argv[2], size)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(make_icon.png_image(make_icon.scaled(palette, rows, size)))
        return 0
    except (make_icon.MapError, OSError, struct.error, zlib.error) as error:
        print(f"make_icon_png: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
