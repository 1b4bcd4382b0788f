// A double to a pixel byte, as the compositing and the resampling store it.
#pragma once

#include <cstdint>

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
