// YUY2 camera frames into the 24-bit BGR rows of a bottom-up DIB, the way
// GStreamer's videoconvert would turn them, without its per-frame cost. No
// platform header: each backend describes its frames' colorimetry here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace camera {

// A YUY2 layout's colorimetry: the matrix as its red and blue luma weights,
// and the range.
struct Yuy2Colorimetry {
    double kr = 0.299;  // BT.601 unless the frames say otherwise
    double kb = 0.114;
    bool fullRange = false;  // 0..255 rather than 16..235 (chroma 16..240)
    bool cosited = false;    // chroma sits on the even pixel rather than between the two
};

// Fixed-point factors from the frame's matrix and range.
struct Yuy2Conversion {
    int16_t luma = 0;        // per step of Y above the black level
    int16_t lumaOffset = 0;  // the black level
    int16_t redFromV = 0;
    int16_t greenFromU = 0;  // subtracted
    int16_t greenFromV = 0;  // subtracted
    int16_t blueFromU = 0;
    bool cosited = false;  // chroma sits on the even pixel rather than between the two
};

// The factors for a YUY2 layout's colorimetry.
Yuy2Conversion yuy2Conversion(const Yuy2Colorimetry& colorimetry);

// The bytes a YUY2 row of `width` pixels holds: two pixels per four bytes,
// the last pair whole when the width is odd.
inline size_t yuy2RowBytes(int width) { return static_cast<size_t>((width + 1) / 2) * 4; }

// One row: `source` holds yuy2RowBytes(width) bytes, `target` 3 * width.
// Chroma between pairs is interpolated as GStreamer's chroma resampler
// does; each channel rounded and clamped to 0..255.
void yuy2RowToBgr(const uint8_t* source, uint8_t* target, int width, const Yuy2Conversion& conversion);

}  // namespace camera
