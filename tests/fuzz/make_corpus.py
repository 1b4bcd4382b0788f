#!/usr/bin/env python3
"""Writes the seed inputs of camera_fuzz into corpus/: a few cameras as they
really connect, the odd headers a device might report, and formats that
change mid-run. The layout is the one camera_fuzz.cpp reads."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Operations, as camera_fuzz.cpp numbers them.
FRAME, TICK, SHAPE, GRAB, RESIZE, COMPOSITE, FAIL, RECONNECT, RESET = range(9)


def stride(width):
    return 3 * width + width % 4


def header(width, height, size=None, bits=24, compression=0):
    if size is None:
        size = abs(height) * stride(abs(width))
    return struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, compression, size & 0xFFFFFFFF, 0, 0, 0, 0)


def frame_near(delta=0):
    return bytes([FRAME, 1, 0x5A]) + struct.pack('<b', delta)


def frame_of(size):
    return bytes([FRAME, 0, 0x33]) + struct.pack('<I', size)


THROUGH_FORMAT, STRAIGHT = 0, 1
TICKS = bytes([TICK] * 3)

SEEDS = {
    'camera_320x240': header(320, 240) + bytes([THROUGH_FORMAT]) + frame_near() + TICKS,
    'camera_640x480': header(640, 480) + bytes([THROUGH_FORMAT]) + frame_near() + TICKS,
    'odd_stride_321x2': header(321, 2) + bytes([THROUGH_FORMAT]) + frame_near() + TICKS,
    'frame_larger_than_format': header(320, 240) + bytes([THROUGH_FORMAT]) + frame_near(1) + TICKS,
    'frame_smaller_than_format': header(160, 120) + bytes([THROUGH_FORMAT]) + frame_near(-7) + TICKS,
    'top_down_straight': header(320, -240) + bytes([STRAIGHT]) + frame_near() + TICKS,
    'size_zero_straight': header(640, 480, size=0) + bytes([STRAIGHT]) + frame_of(921600) + TICKS,
    'width_zero_straight': header(0, 4096, size=0) + bytes([STRAIGHT]) + frame_of(16) + TICKS,
    'huge_size_straight': header(1, 1, size=0xFFFFFFF0) + bytes([STRAIGHT]) + frame_of(4) + TICKS,
    'extreme_shape': header(0x7FFFFFFF, 0x7FFFFFFF, size=0x7FFFFFFF) + bytes([THROUGH_FORMAT]) + frame_near() +
    TICKS,
    'compressed_format': header(320, 240, bits=16, compression=0x32595559) + bytes([THROUGH_FORMAT]) +
    frame_near() + TICKS,
    'reconnect_320_to_640': header(320, 240) + bytes([THROUGH_FORMAT]) + frame_near() + TICKS +
    bytes([RECONNECT]) + header(640, 480) + bytes([THROUGH_FORMAT]) + frame_near() + TICKS,
    'allocation_fails_then_grab': header(640, 480) + bytes([THROUGH_FORMAT]) + frame_near() +
    bytes([RESET, 0, FAIL, 0, GRAB, FAIL, 1, GRAB, GRAB, TICK]),
    'resize_and_small_mask': header(640, 480) + bytes([THROUGH_FORMAT]) + frame_near() + bytes([GRAB]) +
    bytes([RESIZE]) + struct.pack('<bb', 33, -5) + bytes([RESIZE]) + struct.pack('<bb', 80, 60) +
    bytes([COMPOSITE, 0x0F]) + struct.pack('<bb', 10, 7) + bytes([COMPOSITE, 0x06]) + struct.pack('<bb', 0, 60),
}


def write_corpus(folder, seeds):
    """Writes each seed as a file of its name in the folder beside this one."""
    out = os.path.join(HERE, folder)
    os.makedirs(out, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


def main():
    write_corpus('corpus', SEEDS)


if __name__ == '__main__':
    main()
