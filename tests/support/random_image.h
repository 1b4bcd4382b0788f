// Pictures of random bytes for the image tests: every byte of the block,
// row padding too, from the test's own seeded generator.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "image/dib_image.h"

inline void fillPixels(DibImage& image, std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (int32_t i = 0; i < image.imageSize(); ++i) {
        image.pixels()[i] = static_cast<uint8_t>(byte(random));
    }
}

// Made at this size and filled; for ASSERT_TRUE at the caller.
inline testing::AssertionResult randomImage(DibImage& image, int32_t width, int32_t height, std::mt19937& random) {
    if (image.create(width, height) != 0) {
        return testing::AssertionFailure() << "no " << width << "x" << height << " image";
    }
    fillPixels(image, random);
    return testing::AssertionSuccess();
}
