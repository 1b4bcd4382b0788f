// The platform's 24-bit bitmap header, laid out byte for byte as BITMAPINFO
// with one colour entry (44 bytes, little-endian).
#pragma once

#include <cstdint>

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

// Bytes per stored row of a 24-bit picture: 3 x width rounded up to 4.
constexpr int64_t rowStride(int64_t width) { return 3 * width + (width % 4); }

// The fixed picture size of the whole program.
inline constexpr int32_t kPictureWidth = 320;
inline constexpr int32_t kPictureHeight = 240;
