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
import make_icon  # noqa: E402  the map's reader and its rules

SIZES = (16, 32, 48, 64, 128, 256)
SIGNATURE = b"\x89PNG\r\n\x1a\n"


def source_index(i, size):
    """The map row or column under the centre of pixel i of a size."""
    return (2 * i + 1) * make_icon.SIZE // (2 * size)


def rgba(colour):
    return (0, 0, 0, 0) if colour is None else (*colour, 255)


def scaled(palette, rows, size):
    """Rows of (r, g, b, a) tuples at that size."""
    picks = [source_index(i, size) for i in range(size)]
    return [[rgba(palette[rows[y][x]]) for x in picks] for y in picks]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(pixels):
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # no filter
        for pixel in row:
            raw.extend(pixel)
    size = len(pixels)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


def decode_png(data):
    """(width, height, rows of (r, g, b, a)) of an 8-bit RGBA PNG without
    row filters, as written above."""
    if not data.startswith(SIGNATURE):
        raise make_icon.MapError("not a PNG")
    at = len(SIGNATURE)
    header = None
    idat = b""
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        if len(body) != length or at + 12 + length > len(data):
            raise make_icon.MapError("truncated chunk")
        (crc,) = struct.unpack_from(">I", data, at + 8 + length)
        if crc != zlib.crc32(kind + body) & 0xFFFFFFFF:
            raise make_icon.MapError(f"bad CRC in {kind!r}")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    if header is None or header[2:] != (8, 6, 0, 0, 0):
        raise make_icon.MapError(f"not 8-bit RGBA without interlace: {header}")
    width, height = header[:2]
    raw = zlib.decompress(idat)
    stride = 1 + 4 * width
    if len(raw) != stride * height:
        raise make_icon.MapError(f"{len(raw)} bytes of pixels for {width}x{height}")
    rows = []
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        if line[0] != 0:
            raise make_icon.MapError(f"row {y} has filter {line[0]}")
        rows.append([tuple(line[1 + 4 * x:5 + 4 * x]) for x in range(width)])
    return width, height, rows


def icon_path(directory, size):
    return os.path.join(directory, f"{size}x{size}", "apps", "lumenwick.png")


def check(map_path, directory):
    palette, rows = make_icon.read_map(map_path)
    for size in SIZES:
        path = icon_path(directory, size)
        with open(path, "rb") as f:
            width, height, got = decode_png(f.read())
        if (width, height) != (size, size):
            raise make_icon.MapError(f"{path}: {width}x{height}, not {size}x{size}")
        wanted = scaled(palette, rows, size)
        for y in range(size):
            for x in range(size):
                if got[y][x] != wanted[y][x]:
                    raise make_icon.MapError(f"{path}: pixel ({x}, {y}) is {got[y][x]}, the map says {wanted[y][x]}")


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
                out.write(png_bytes(scaled(palette, rows, size)))
        return 0
    except (make_icon.MapError, OSError, struct.error, zlib.error) as error:
        print(f"make_icon_png: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
