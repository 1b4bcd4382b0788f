// An image's pixel block as a whole: its bytes, for comparing whole
// pictures, and one value over all of it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/dib_image.h"

// Empty for an image without a block.
inline std::vector<uint8_t> blockOf(const DibImage& image) {
    if (image.pixels() == nullptr) return {};
    return std::vector<uint8_t>(image.pixels(), image.pixels() + image.imageSize());
}

inline void fillBlock(DibImage& image, uint8_t value) {
    std::memset(image.pixels(), value, static_cast<size_t>(image.imageSize()));
}
