// YUY2 camera frames into the 24-bit BGR rows of a bottom-up DIB, the way
// GStreamer's videoconvert would turn them, without its per-frame cost. No
// platform header: each backend describes its frames' colorimetry here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Where the bytes of each sampled pixel of a row lie, worked out once for
// a frame from its columns (ascending, each below width): the pixel's
// column, its chroma pair (or I420 chroma column), the neighbouring pair
// it leans on, and whether it is the odd pixel of its pair.
struct SamplePlan {
    std::vector<int32_t> column;
    std::vector<int32_t> pair;
    std::vector<int32_t> neighbour;
    std::vector<uint8_t> odd;
};

void planSamples(const int32_t* columns, size_t count, int width, const Yuy2Conversion& conversion,
                 SamplePlan& plan);

// The planned pixels of one YUY2 row, each exactly as yuy2RowToBgr
// converts it, into `target` one after another (3 bytes each): a frame that
// is scaled down is converted only where the scale reads it.
void yuy2SamplesToBgr(const uint8_t* source, const SamplePlan& plan, const Yuy2Conversion& conversion,
                      uint8_t* target);

// One row of a planar 4:2:0 frame (I420, what JPEG decoders give): its luma
// row and the chroma rows of its pair of rows.
struct I420Rows {
    const uint8_t* y = nullptr;  // width bytes
    const uint8_t* u = nullptr;  // (width + 1) / 2 bytes each
    const uint8_t* v = nullptr;
};

// The planned pixels of an I420 row as BGR: each chroma row serves its two
// luma rows, interpolated across as in a YUY2 row, through the same factors
// and rounding, as videoconvert turns them (within its rounding).
void i420SamplesToBgr(const I420Rows& rows, const SamplePlan& plan, const Yuy2Conversion& conversion,
                      uint8_t* target);

}  // namespace camera
