#!/usr/bin/env python3
"""Builds the program's icon from its text pixel map.

    make_icon.py MAP ICO CPP        writes the Windows .ico and the C++ pixel
                                    table
    make_icon.py --check MAP ICO CPP
                                    reads both outputs back and compares every
                                    pixel with the map

The .ico's first image is the map itself, 32x32 at 16 colours; after it come
the sizes a scaled Windows desktop asks for (16, 20, 24, 32, 40, 48 and 64 at
32 bits with alpha, 256 as PNG), each pixel of a size taken whole from the
map pixel under its centre: no blending, so no colour the map does not have.

The map is rejected unless it is exactly 32x32, uses at most 16 colours and
names only characters of its palette, so a slip in editing fails the build.
"""
import re
import struct
import sys
import zlib

SIZE = 32
MAX_COLOURS = 16
# The further images of the .ico: 32-bit ones, then the one PNG.
DIB_SIZES = (16, 20, 24, 32, 40, 48, 64)
PNG_SIZE = 256
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class MapError(Exception):
    pass


def read_map(path):
    """Returns (palette, rows): palette maps a character to (r, g, b) or None
    for transparent, in the order given; rows are SIZE strings."""
    palette = {}
    rows = []
    section = None
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            line = line.rstrip("\n")
            if line.startswith("#") or not line.strip():
                continue
            if line in ("palette", "pixels"):
                section = line
                continue
            if section == "palette":
                parts = line.split()
                if len(parts) != 2 or len(parts[0]) != 1:
                    raise MapError(f"{path}:{number}: palette lines are a character and a colour")
                key, value = parts
                if key in palette:
                    raise MapError(f"{path}:{number}: {key!r} is defined twice")
                if value == "transparent":
                    palette[key] = None
                elif re.fullmatch(r"[0-9A-Fa-f]{6}", value):
                    palette[key] = tuple(int(value[i:i + 2], 16) for i in (0, 2, 4))
                else:
                    raise MapError(f"{path}:{number}: {value!r} is not RRGGBB or transparent")
            elif section == "pixels":
                if len(line) != SIZE:
                    raise MapError(f"{path}:{number}: a row has {len(line)} pixels, not {SIZE}")
                unknown = sorted(set(line) - set(palette))
                if unknown:
                    raise MapError(f"{path}:{number}: {''.join(unknown)!r} not in the palette")
                rows.append(line)
            else:
                raise MapError(f"{path}:{number}: text before the palette")
    if len(rows) != SIZE:
        raise MapError(f"{path}: {len(rows)} rows, not {SIZE}")
    if len(palette) > MAX_COLOURS:
        raise MapError(f"{path}: {len(palette)} colours, at most {MAX_COLOURS}")
    return palette, rows


def indexed_image(palette, rows):
    """The map as a 16-colour icon image: header, colour table, pixels, mask."""
    keys = list(palette)
    index = {key: i for i, key in enumerate(keys)}
    colours = [palette[key] or (0, 0, 0) for key in keys]
    colours += [(0, 0, 0)] * (MAX_COLOURS - len(colours))

    # Both masks are stored bottom row first; four bits a pixel, high nibble
    # first; the AND mask has one bit a pixel, set where it is transparent.
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        for x in range(0, SIZE, 2):
            xor.append(index[row[x]] << 4 | index[row[x + 1]])
        bits = 0
        for x, key in enumerate(row):
            if palette[key] is None:
                bits |= 1 << (SIZE - 1 - x)
        mask += struct.pack(">I", bits)

    image = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0, len(xor) + len(mask), 0, 0,
                        MAX_COLOURS, 0)
    image += b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in colours)
    return image + xor + mask


def source_index(i, size):
    """The map row or column under the centre of pixel i of a size."""
    return (2 * i + 1) * SIZE // (2 * size)


def scaled(palette, rows, size):
    """The map at that size as rows of 0xAARRGGBB."""
    picks = [source_index(i, size) for i in range(size)]
    return [[argb(palette[rows[y][x]]) for x in picks] for y in picks]


def dib_image(pixels):
    """A 32-bit icon image with alpha (and the AND mask the format still
    wants), rows bottom first."""
    size = len(pixels)
    colour = bytearray()
    mask = bytearray()
    mask_stride = (size + 31) // 32 * 4
    for row in reversed(pixels):
        bits = bytearray(mask_stride)
        for x, value in enumerate(row):
            colour += struct.pack("<I", value)
            if value >> 24 == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + mask


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_image(pixels):
    """An 8-bit RGBA PNG without row filters."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for value in row:
            raw += bytes((value >> 16 & 255, value >> 8 & 255, value & 255, value >> 24))
    size = len(pixels)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (PNG_SIGNATURE + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            png_chunk(b"IEND", b""))


def ico_bytes(palette, rows):
    # (width, colour count, bits a pixel, image)
    images = [(SIZE, MAX_COLOURS, 4, indexed_image(palette, rows))]
    images += [(size, 0, 32, dib_image(scaled(palette, rows, size))) for size in DIB_SIZES]
    images.append((PNG_SIZE, 0, 32, png_image(scaled(palette, rows, PNG_SIZE))))
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, colours, bits, image in images:
        # A width or height of 256 is written 0.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, bits, len(image), offset)
        offset += len(image)
    return header + entries + b"".join(image for *_, image in images)


def argb(colour):
    if colour is None:
        return 0x00000000
    r, g, b = colour
    return 0xFF000000 | r << 16 | g << 8 | b


def cpp_text(map_path, palette, rows):
    values = [argb(palette[key]) for row in rows for key in row]
    lines = ["// Generated by tools/make_icon.py from tools/icon.txt; edit the map, not this file.",
             '#include "tools/lumenwick_icon.h"',
             "",
             "const uint32_t kLumenwickIcon[kLumenwickIconSize * kLumenwickIconSize] = {"]
    for y in range(SIZE):
        chunk = values[y * SIZE:(y + 1) * SIZE]
        for start in range(0, SIZE, 8):
            lines.append("    " + " ".join(f"0x{v:08X}u," for v in chunk[start:start + 8]))
    lines.append("};")
    return "\n".join(lines) + "\n"


def decode_indexed(data, offset, size):
    """The 32x32 16-colour image written above, as 0xAARRGGBB, top row first."""
    header = struct.unpack_from("<IiiHHIIiiII", data, offset)
    if header[:5] != (40, SIZE, 2 * SIZE, 1, 4):
        raise MapError("bitmap header is not 32x64 at 4 bits")
    table = offset + 40
    colours = [struct.unpack_from("BBBB", data, table + 4 * i) for i in range(MAX_COLOURS)]
    xor = table + 4 * MAX_COLOURS
    mask = xor + SIZE * SIZE // 2
    if mask + 4 * SIZE != offset + size:
        raise MapError("16-colour image size does not match its header")
    pixels = [[0] * SIZE for _ in range(SIZE)]
    for stored in range(SIZE):
        y = SIZE - 1 - stored
        bits = struct.unpack_from(">I", data, mask + 4 * stored)[0]
        for x in range(SIZE):
            byte = data[xor + stored * SIZE // 2 + x // 2]
            b, g, r, _ = colours[byte >> 4 if x % 2 == 0 else byte & 0xF]
            transparent = bits >> (SIZE - 1 - x) & 1
            pixels[y][x] = 0 if transparent else 0xFF000000 | r << 16 | g << 8 | b
    return pixels


def decode_dib(data, offset, length, width):
    header = struct.unpack_from("<IiiHHIIiiII", data, offset)
    if header[:5] != (40, width, 2 * width, 1, 32):
        raise MapError(f"{width}x{width} image: header is not {width}x{2 * width} at 32 bits")
    mask_stride = (width + 31) // 32 * 4
    if 40 + width * width * 4 + mask_stride * width != length:
        raise MapError(f"{width}x{width} image size does not match its header")
    pixels = [[0] * width for _ in range(width)]
    for stored in range(width):
        y = width - 1 - stored
        for x in range(width):
            pixels[y][x] = struct.unpack_from("<I", data, offset + 40 + 4 * (stored * width + x))[0]
    return pixels


def decode_png(data):
    """The pixels of an 8-bit RGBA PNG without row filters, as written above."""
    if not data.startswith(PNG_SIGNATURE):
        raise MapError("not a PNG")
    at, header, idat = len(PNG_SIGNATURE), None, b""
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        if (len(body) != length or at + 12 + length > len(data) or
                struct.unpack_from(">I", data, at + 8 + length)[0] != zlib.crc32(kind + body)):
            raise MapError(f"PNG chunk {kind!r} is cut or its CRC is wrong")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    if header is None or header[2:] != (8, 6, 0, 0, 0) or header[0] != header[1]:
        raise MapError(f"PNG is not square 8-bit RGBA without interlace: {header}")
    size, raw = header[0], zlib.decompress(idat)
    stride = 1 + 4 * size
    if len(raw) != stride * size or any(raw[y * stride] != 0 for y in range(size)):
        raise MapError("PNG rows are not as written")
    return [[raw[y * stride + 1 + 4 * x + 3] << 24 | raw[y * stride + 1 + 4 * x] << 16 |
             raw[y * stride + 2 + 4 * x] << 8 | raw[y * stride + 3 + 4 * x] for x in range(size)]
            for y in range(size)]


def decode_ico(data):
    """Every image of an .ico written above, as (size, rows of 0xAARRGGBB),
    in the file's order."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if (reserved, kind) != (0, 1):
        raise MapError("not an icon")
    images = []
    end = 6 + 16 * count
    for i in range(count):
        width, height, colour_count, _, planes, bit_count, size, offset = struct.unpack_from("<BBBBHHII", data,
                                                                                             6 + 16 * i)
        width, height = width or 256, height or 256
        if width != height or planes != 1 or offset != end or offset + size > len(data):
            raise MapError(f"icon entry {i} is not a square image in its place")
        end = offset + size
        if i == 0:
            if (width, colour_count, bit_count) != (SIZE, MAX_COLOURS, 4):
                raise MapError("the first image is not 32x32 with 16 colours")
            images.append((width, decode_indexed(data, offset, size)))
        elif data[offset:offset + len(PNG_SIGNATURE)] == PNG_SIGNATURE:
            images.append((width, decode_png(data[offset:offset + size])))
        else:
            images.append((width, decode_dib(data, offset, size, width)))
    if end != len(data):
        raise MapError("the icon's images do not fill the file")
    return images


def decode_cpp(text):
    values = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]{8})u", text)]
    if len(values) != SIZE * SIZE:
        raise MapError(f"pixel table has {len(values)} entries")
    return [values[y * SIZE:(y + 1) * SIZE] for y in range(SIZE)]


def check(map_path, ico_path, cpp_path):
    palette, rows = read_map(map_path)
    wanted = [[argb(palette[key]) for key in row] for row in rows]
    with open(ico_path, "rb") as f:
        from_ico = decode_ico(f.read())
    with open(cpp_path, encoding="utf-8") as f:
        from_cpp = decode_cpp(f.read())
    sizes = [size for size, _ in from_ico]
    if sizes != [SIZE, *DIB_SIZES, PNG_SIZE]:
        raise MapError(f"the icon holds the sizes {sizes}")
    compared = [("pixel table", SIZE, from_cpp)] + [(f"icon image {size}x{size}", size, got) for size, got in from_ico]
    for name, size, got in compared:
        expected = wanted if size == SIZE else scaled(palette, rows, size)
        for y in range(size):
            for x in range(size):
                if got[y][x] != expected[y][x]:
                    raise MapError(f"{name}: pixel ({x}, {y}) is {got[y][x]:08X}, the map says {expected[y][x]:08X}")


def main(argv):
    try:
        if len(argv) == 5 and argv[1] == "--check":
            check(*argv[2:])
            return 0
        if len(argv) != 4:
            print(__doc__, file=sys.stderr)
            return 2
        map_path, ico_path, cpp_path = argv[1:]
        palette, rows = read_map(map_path)
        with open(ico_path, "wb") as f:
            f.write(ico_bytes(palette, rows))
        with open(cpp_path, "w", encoding="utf-8") as f:
            f.write(cpp_text(map_path, palette, rows))
        return 0
    except (MapError, OSError, struct.error) as error:
        print(f"make_icon: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
