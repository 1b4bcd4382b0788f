// DibImage: a 24-bit bottom-up bitmap in the platform's own layout, with a
// top-down row table. The first 44 bytes are a complete BitmapInfo, so the
// header and the pixel block can be handed as they stand to the drawing call.
#pragma once

#include <cstdint>

#include "image/bitmap_info.h"

class DibImage {
public:
    DibImage();
    // Copies the 44 bytes at `info` and allocates; null gives an empty image.
    explicit DibImage(const BitmapInfo* info);
    ~DibImage();

    DibImage(const DibImage&) = delete;
    DibImage& operator=(const DibImage&) = delete;

    // 0 when the image has a pixel block afterwards, else -1. A header whose
    // rows would not fit inside biSizeImage (negative width or height, image
    // size short of height x rowStride(width), or above the signed 32-bit
    // range) is kept but refused: no block, no rows, -1. An image that has a
    // pixel block always has its row table as well.
    int setHeader(const BitmapInfo& info);
    int setHeader(const DibImage& other);  // takes header and colour entry only
    int create(int32_t width, int32_t height);
    DibImage& copyFrom(const DibImage& other);
    void reset();
    int clear();  // -1 without a pixel block

    int32_t width() const { return info_.bmiHeader.biWidth; }
    int32_t height() const { return info_.bmiHeader.biHeight; }
    int32_t imageSize() const { return static_cast<int32_t>(info_.bmiHeader.biSizeImage); }
    uint8_t* pixels() const { return pixels_; }
    const BitmapInfo* header() const { return &info_; }

    // Row y counted from the top. Callers keep 0 <= y < height() and call it
    // only when hasRows().
    uint8_t* row(int32_t y) const { return rows_[y]; }
    bool hasRows() const { return rows_ != nullptr; }

private:
    int allocPixels();
    void freePixels();
    int buildRows();
    void freeRows();

    BitmapInfo info_;  // must stay the first member
    uint8_t* pixels_ = nullptr;
    uint8_t** rows_ = nullptr;
    // Set while the header is one whose rows would not fit its image size;
    // such a header is kept but gets no block.
    bool refused_ = false;
};
