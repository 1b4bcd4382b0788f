#!/usr/bin/env python3
"""Writes the seed inputs of frame_copy_fuzz into frame_corpus/: frames as
cameras deliver them, with and without a video meta, and the hostile metas
seen: a BGR camera whose meta gives a huge or a negative stride, an offset
past the buffer, too few planes. The layout is the one frame_copy_fuzz.cpp
reads."""
import struct

from make_corpus import write_corpus

BGR, RGB, YUY2, I420 = range(4)
HAS_META, FULL_RANGE, COSITED, META_OTHER_FORMAT, META_OTHER_SIZE, META_ONE_PLANE, HOLDS_LAST = (
    1, 2, 4, 8, 16, 32, 64)


def row_bytes(fmt, width):
    return {BGR: 3 * width, RGB: 3 * width, YUY2: (width + 1) // 2 * 4, I420: width}[fmt]


def frame_bytes(fmt, width, height, stride=None):
    if fmt == I420:
        chroma = (width + 1) // 2
        return width * height + 2 * chroma * ((height + 1) // 2)
    return (stride or row_bytes(fmt, width)) * height


def case(fmt, width, height, flags=0, planes=((0, 0), (0, 0), (0, 0)), block=0, data=b""):
    head = struct.pack("<BHHB", fmt, width, height, flags)
    for offset, stride in planes:
        head += struct.pack("<Ii", offset & 0xFFFFFFFF, stride)
    return head + struct.pack("<i", block) + data


def pattern(n):
    return bytes((i * 37 + 11) & 0xFF for i in range(n))


def i420_planes(width, height):
    chroma = (width + 1) // 2
    luma = width * height
    return ((0, width), (luma, chroma), (luma + chroma * ((height + 1) // 2), chroma))


CASES = {
    "bgr_64x48": case(BGR, 64, 48, data=pattern(frame_bytes(BGR, 64, 48))),
    "bgr_64x48_meta_padded": case(BGR, 64, 48, HAS_META, ((16, 200), (0, 0), (0, 0)),
                                  data=pattern(16 + 200 * 48)),
    # The hostile BGR cameras: a stride past anything mapped, and a negative one.
    "bgr_meta_huge_stride": case(BGR, 64, 48, HAS_META, ((0, 0x7FFFFFFF), (0, 0), (0, 0)),
                                 data=pattern(frame_bytes(BGR, 64, 48))),
    "bgr_meta_negative_stride": case(BGR, 64, 48, HAS_META, ((192 * 47, -192), (0, 0), (0, 0)),
                                     data=pattern(frame_bytes(BGR, 64, 48))),
    "bgr_meta_short_stride": case(BGR, 64, 48, HAS_META, ((0, 100), (0, 0), (0, 0)),
                                  data=pattern(frame_bytes(BGR, 64, 48))),
    "bgr_meta_offset_past_end": case(BGR, 64, 48, HAS_META, ((0xFFFFFF00, 192), (0, 0), (0, 0)),
                                     data=pattern(frame_bytes(BGR, 64, 48))),
    # A side of one pixel: the resize reads nothing, so nothing is copied.
    "bgr_one_row": case(BGR, 64, 1, data=pattern(frame_bytes(BGR, 64, 1))),
    "bgr_short_buffer": case(BGR, 640, 480, data=pattern(1000)),
    "bgr_block_short": case(BGR, 64, 48, block=-1, data=pattern(frame_bytes(BGR, 64, 48))),
    "rgb_641x3": case(RGB, 641, 3, data=pattern(frame_bytes(RGB, 641, 3) + 2)),
    "yuy2_640x8_cosited": case(YUY2, 640, 8, COSITED | FULL_RANGE, data=pattern(frame_bytes(YUY2, 640, 8))),
    "yuy2_odd_width_meta": case(YUY2, 33, 5, HAS_META, ((4, 80), (0, 0), (0, 0)), data=pattern(4 + 80 * 5)),
    "yuy2_meta_other_format": case(YUY2, 64, 4, HAS_META | META_OTHER_FORMAT, ((0, 128), (0, 0), (0, 0)),
                                   data=pattern(128 * 4)),
    "yuy2_meta_other_size": case(YUY2, 64, 4, HAS_META | META_OTHER_SIZE, ((0, 128), (0, 0), (0, 0)),
                                 data=pattern(128 * 4)),
    "i420_64x48": case(I420, 64, 48, data=pattern(frame_bytes(I420, 64, 48))),
    "i420_33x17_meta": case(I420, 33, 17, HAS_META | HOLDS_LAST, i420_planes(33, 17),
                            data=pattern(frame_bytes(I420, 33, 17))),
    "i420_meta_one_plane": case(I420, 32, 16, HAS_META | META_ONE_PLANE, i420_planes(32, 16),
                                data=pattern(frame_bytes(I420, 32, 16))),
    "i420_meta_chroma_past_end": case(I420, 32, 16, HAS_META, ((0, 32), (512, 16), (0x7FFFFFF0, 16)),
                                      data=pattern(frame_bytes(I420, 32, 16))),
}


def main():
    write_corpus("frame_corpus", CASES)


if __name__ == "__main__":
    main()
