// The platform's 24-bit bitmap header, laid out byte for byte as BITMAPINFO
// with one colour entry (44 bytes, little-endian).
#pragma once

#include <cstdint>

#include "image/row_stride.h"

struct BitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // positive: rows stored bottom-up
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;  // bytes of the pixel block
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

struct RgbQuad {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};

struct BitmapInfo {
    BitmapInfoHeader bmiHeader;
    RgbQuad bmiColors[1];
};

static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(sizeof(BitmapInfo) == 44);

inline constexpr uint32_t BI_RGB_COMPRESSION = 0;

// The header of a bottom-up, uncompressed 24-bit picture of this size, its
// image size the rows it needs. That size wraps like the 32-bit field it
// lands in (unsigned, so defined): a shape too large for it leaves a size
// short of its rows, which a reader of the header must refuse.
inline BitmapInfoHeader rgb24Header(int32_t width, int32_t height) {
    BitmapInfoHeader header{};
    header.biSize = sizeof(BitmapInfoHeader);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB_COMPRESSION;
    const uint64_t size = static_cast<uint64_t>(static_cast<int64_t>(height)) * static_cast<uint64_t>(rowStride(width));
    header.biSizeImage = static_cast<uint32_t>(size);
    return header;
}
