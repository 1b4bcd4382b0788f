#!/usr/bin/env python3
"""Writes the program's icon map as a 32x32 PNG for the desktop's icon theme.

    make_icon_png.py MAP PNG
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import make_icon  # noqa: E402  the map's reader and its rules


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(palette, rows):
    raw = bytearray()
    for row in rows:
        raw.append(0)  # no filter
        for character in row:
            colour = palette[character]
            raw.extend((0, 0, 0, 0) if colour is None else (*colour, 255))
    size = len(rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    palette, rows = make_icon.read_map(argv[1])
    with open(argv[2], "wb") as out:
        out.write(png_bytes(palette, rows))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
