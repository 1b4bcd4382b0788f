#include "image/dib_image.h"

#include <cstring>
#include <limits>
#include <new>

namespace {

// Rows stay inside the block only for a non-negative shape whose image size
// covers every row; the image size must also read as a non-negative signed
// 32-bit count. Anything else (a top-down frame, an image size of 0 from a
// device) is refused rather than guessed at.
bool rowsFitBlock(const BitmapInfoHeader& header) {
    if (header.biWidth < 0 || header.biHeight < 0) {
        return false;
    }
    const int64_t size = header.biSizeImage;
    if (size > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    // Divided rather than multiplied: height x stride can pass 64 bits.
    return header.biHeight == 0 || rowStride(header.biWidth) <= size / header.biHeight;
}

}  // namespace

DibImage::DibImage() : info_{} {}

DibImage::DibImage(const BitmapInfo* info) : info_{} {
    if (info == nullptr) {
        return;
    }
    std::memcpy(&info_, info, sizeof(BitmapInfo));
    if (!rowsFitBlock(info_.bmiHeader)) {
        refused_ = true;
        return;
    }
    if (allocPixels() == 0 && buildRows() != 0) {
        freePixels();
    }
}

DibImage::~DibImage() {
    freeRows();
    freePixels();
}

int DibImage::setHeader(const BitmapInfo& info) {
    const int32_t oldWidth = info_.bmiHeader.biWidth;
    const int32_t oldHeight = info_.bmiHeader.biHeight;
    const uint32_t oldSize = info_.bmiHeader.biSizeImage;
    const bool wasRefused = refused_;

    // `info` may be our own header; copy through a temporary.
    const BitmapInfo incoming = info;
    info_ = incoming;

    if (!rowsFitBlock(info_.bmiHeader)) {
        freeRows();
        freePixels();
        refused_ = true;
        return -1;
    }
    refused_ = false;

    // A refused header left no block behind; its size must not count as
    // the size of a block we hold.
    bool freed = false;
    if (info_.bmiHeader.biSizeImage != oldSize || wasRefused) {
        freePixels();
        freed = true;
        allocPixels();
    }
    if (info_.bmiHeader.biWidth != oldWidth || info_.bmiHeader.biHeight != oldHeight || freed) {
        freeRows();
        // Without its rows a block is of no use to any caller: keep "has
        // pixels" meaning "rows can be addressed".
        if (buildRows() != 0) {
            freePixels();
        }
    }
    return pixels_ != nullptr ? 0 : -1;
}

int DibImage::setHeader(const DibImage& other) { return setHeader(*other.header()); }

int DibImage::create(int32_t width, int32_t height) {
    BitmapInfo info{};
    info.bmiHeader = rgb24Header(width, height);
    return setHeader(info);
}

DibImage& DibImage::copyFrom(const DibImage& other) {
    if (&other == this) {
        return *this;
    }
    if (setHeader(other) == 0 && other.pixels_ != nullptr) {
        std::memcpy(pixels_, other.pixels_, info_.bmiHeader.biSizeImage);
    }
    return *this;
}

void DibImage::reset() {
    freeRows();
    freePixels();
    info_ = BitmapInfo{};
    refused_ = false;
}

int DibImage::clear() {
    if (pixels_ == nullptr) {
        return -1;
    }
    std::memset(pixels_, 0, info_.bmiHeader.biSizeImage);
    return 0;
}

int DibImage::allocPixels() {
    // A zero-byte request still yields a distinct block.
    pixels_ = new (std::nothrow) uint8_t[info_.bmiHeader.biSizeImage];
    return pixels_ != nullptr ? 0 : -1;
}

void DibImage::freePixels() {
    delete[] pixels_;
    pixels_ = nullptr;
}

int DibImage::buildRows() {
    if (pixels_ == nullptr) {
        return -1;
    }
    const int32_t height = info_.bmiHeader.biHeight;
    rows_ = new (std::nothrow) uint8_t*[static_cast<size_t>(height)];
    if (rows_ == nullptr) {
        return -1;
    }
    const int64_t stride = rowStride(info_.bmiHeader.biWidth);
    for (int32_t i = 0; i < height; ++i) {
        rows_[height - 1 - i] = pixels_ + i * stride;
    }
    return 0;
}

void DibImage::freeRows() {
    delete[] rows_;
    rows_ = nullptr;
}
