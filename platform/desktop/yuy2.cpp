#include "platform/desktop/yuy2.h"

#include <cmath>

namespace desktop {

namespace {

constexpr int kFractionBits = 16;
constexpr int32_t kHalf = 1 << (kFractionBits - 1);

int32_t fixed(double value) { return static_cast<int32_t>(std::lround(value * (1 << kFractionBits))); }

uint8_t clampByte(int32_t value) {
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// One pixel from its luma and its (already interpolated) chroma.
inline void pixel(const Yuy2Conversion& c, int32_t y, int32_t u, int32_t v, uint8_t* out) {
    const int32_t luma = c.luma * (y - c.lumaOffset) + kHalf;
    u -= 128;
    v -= 128;
    out[0] = clampByte((luma + c.blueFromU * u) >> kFractionBits);
    out[1] = clampByte((luma - c.greenFromU * u - c.greenFromV * v) >> kFractionBits);
    out[2] = clampByte((luma + c.redFromV * v) >> kFractionBits);
}

}  // namespace

Yuy2Conversion yuy2Conversion(const GstVideoInfo& info) {
    gdouble kr = 0.299;
    gdouble kb = 0.114;
    if (!gst_video_color_matrix_get_Kr_Kb(info.colorimetry.matrix, &kr, &kb)) {
        kr = 0.299;
        kb = 0.114;
    }
    const GstVideoColorRange range =
        info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255 ? GST_VIDEO_COLOR_RANGE_0_255 : GST_VIDEO_COLOR_RANGE_16_235;
    gint offset[GST_VIDEO_MAX_COMPONENTS] = {};
    gint scale[GST_VIDEO_MAX_COMPONENTS] = {};
    gst_video_color_range_offsets(range, info.finfo, offset, scale);
    const double kg = 1.0 - kr - kb;
    const double lumaScale = 255.0 / scale[0];
    const double chromaScale = 255.0 / scale[1];
    Yuy2Conversion c;
    c.luma = fixed(lumaScale);
    c.lumaOffset = offset[0];
    c.redFromV = fixed(2.0 * (1.0 - kr) * chromaScale);
    c.blueFromU = fixed(2.0 * (1.0 - kb) * chromaScale);
    c.greenFromU = fixed(2.0 * kb * (1.0 - kb) / kg * chromaScale);
    c.greenFromV = fixed(2.0 * kr * (1.0 - kr) / kg * chromaScale);
    c.cosited = (info.chroma_site & GST_VIDEO_CHROMA_SITE_H_COSITED) != 0;
    return c;
}

void yuy2RowToBgr(const uint8_t* source, uint8_t* target, int width, const Yuy2Conversion& conversion) {
    if (width <= 0) {
        return;
    }
    const Yuy2Conversion c = conversion;
    const int pairs = (width + 1) / 2;
    // Pair k's chroma lies at pixel 2k (cosited) or between 2k and 2k + 1;
    // a pixel takes a weighted mean with the neighbouring pair's on its
    // side, the row's ends their own pair's.
    auto u = [&](int k) -> int32_t { return source[4 * k + 1]; };
    auto v = [&](int k) -> int32_t { return source[4 * k + 3]; };
    for (int k = 0; k < pairs; ++k) {
        const int before = k > 0 ? k - 1 : 0;
        const int after = k + 1 < pairs ? k + 1 : k;
        int32_t u0;
        int32_t v0;
        int32_t u1;
        int32_t v1;
        if (c.cosited) {
            u0 = u(k);
            v0 = v(k);
            u1 = (u(k) + u(after) + 1) >> 1;
            v1 = (v(k) + v(after) + 1) >> 1;
        } else {
            u0 = (3 * u(k) + u(before) + 2) >> 2;
            v0 = (3 * v(k) + v(before) + 2) >> 2;
            u1 = (3 * u(k) + u(after) + 2) >> 2;
            v1 = (3 * v(k) + v(after) + 2) >> 2;
        }
        pixel(c, source[4 * k], u0, v0, target + 6 * k);
        if (2 * k + 1 < width) {
            pixel(c, source[4 * k + 2], u1, v1, target + 6 * k + 3);
        }
    }
}

}  // namespace desktop
