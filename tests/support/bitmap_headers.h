// Headers of bottom-up, uncompressed 24-bit pictures, as cameras hand them.
#pragma once

#include <cstdint>

#include "image/bitmap_info.h"

// With the image size given, however wrong it is for the rows.
inline BitmapInfo rgb24Info(int32_t width, int32_t height, uint32_t sizeImage) {
    BitmapInfo info{};
    info.bmiHeader.biSize = sizeof(BitmapInfoHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB_COMPRESSION;
    info.bmiHeader.biSizeImage = sizeImage;
    return info;
}

// With the image size its rows need.
inline BitmapInfo rgb24Info(int32_t width, int32_t height) {
    return rgb24Info(width, height, static_cast<uint32_t>(static_cast<int64_t>(height) * rowStride(width)));
}
