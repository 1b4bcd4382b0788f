// Masked grey-scale compositing, and the byte conversion it shares with
// resampling.
#pragma once

#include <cstdint>

class DibImage;

// Above 255 gives 255; below 0 or NaN gives 0; otherwise truncation.
inline uint8_t clampByte(double value) {
    if (value > 255.0) {
        return 255;
    }
    if (!(value >= 0.0)) {
        return 0;
    }
    return static_cast<uint8_t>(static_cast<int>(value));
}

// Grey of `source` where the mask's red byte is lit, black elsewhere. Only
// the area that source, mask and output all have is covered; an image
// without rows makes the pass do nothing.
void compositeMaskedGrey(const DibImage& source, const DibImage& mask, DibImage& output);
