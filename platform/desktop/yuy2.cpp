#include "platform/desktop/yuy2.h"

#include <cmath>

#include "simd/lanes.h"

namespace desktop {

namespace {

// 13 fraction bits keep every factor (< 4) in 16 bits for the vector
// multiply-add, and still well under half a step of the result.
constexpr int kFractionBits = 13;
constexpr int32_t kHalf = 1 << (kFractionBits - 1);

int16_t fixed(double value) { return static_cast<int16_t>(std::lround(value * (1 << kFractionBits))); }

uint8_t clampByte(int32_t value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

// One channel from the pixel's luma and chroma above their zero points.
inline uint8_t channel(int32_t luma, int32_t fromU, int32_t u, int32_t fromV, int32_t v) {
    return clampByte((luma + fromU * u + fromV * v + kHalf) >> kFractionBits);
}

// Pixels [first, last) of the row, one at a time.
void convertPixels(const uint8_t* source, uint8_t* target, int width, int first, int last, const Yuy2Conversion& c) {
    const int pairs = (width + 1) / 2;
    for (int x = first; x < last; ++x) {
        const int k = x / 2;
        const bool odd = (x & 1) != 0;
        // The neighbouring pair on the pixel's side (the row's ends their
        // own); cosited chroma belongs to the even pixel itself.
        int neighbour = odd ? k + 1 : c.cosited ? k : k - 1;
        neighbour = neighbour < 0 ? 0 : neighbour >= pairs ? pairs - 1 : neighbour;
        const int self = c.cosited ? 2 : 3;
        const int32_t u = (self * source[4 * k + 1] + (4 - self) * source[4 * neighbour + 1] + 2) >> 2;
        const int32_t v = (self * source[4 * k + 3] + (4 - self) * source[4 * neighbour + 3] + 2) >> 2;
        const int32_t luma = c.luma * (source[4 * k + 2 * odd] - c.lumaOffset);
        uint8_t* out = target + 3 * x;
        out[0] = channel(luma, c.blueFromU, u - 128, 0, 0);
        out[1] = channel(luma, -c.greenFromU, u - 128, -c.greenFromV, v - 128);
        out[2] = channel(luma, 0, 0, c.redFromV, v - 128);
    }
}

#ifdef LUMENWICK_USE_SSE2

using simd::I16x8;
using simd::I32x4;
using simd::U16x8;
using simd::U64x2;
using simd::U8x16;

// Each pair's chroma byte (U in the even lanes of `chroma`, V in the odd)
// spread over the pair's two pixels: lanes of U for 8 pixels, of V.
LUMENWICK_LANES I16x8 evenLanesDoubled(I16x8 v) { return __builtin_shufflevector(v, v, 0, 0, 2, 2, 4, 4, 6, 6); }
LUMENWICK_LANES I16x8 oddLanesDoubled(I16x8 v) { return __builtin_shufflevector(v, v, 1, 1, 3, 3, 5, 5, 7, 7); }

// One channel of 8 pixels: pairs (a, b) times (fa, fb), rounded, shifted,
// saturated into bytes 0 .. 7.
LUMENWICK_LANES U8x16 channel8(I16x8 a, I16x8 b, I16x8 factors) {
    const I32x4 half = {kHalf, kHalf, kHalf, kHalf};
    const I32x4 low = (simd::multiplyAddPairs(simd::interleaveLow(a, b), factors) + half) >> kFractionBits;
    const I32x4 high = (simd::multiplyAddPairs(simd::interleaveHigh(a, b), factors) + half) >> kFractionBits;
    const I16x8 words = simd::packSigned(low, high);
    return simd::packUnsigned(words, words);
}

// 8 pixels (4 pairs) from `source`, whose pairs before and after are
// readable, into 24 bytes at `target`, and 2 bytes past them that the
// caller writes again.
LUMENWICK_LANES void convert8(const uint8_t* source, uint8_t* target, const Yuy2Conversion& c, I16x8 neighbourWeight,
                              I16x8 selfWeight, bool cosited) {
    const I16x8 bytes = I16x8{} + 0xFF;
    const I16x8 here = simd::load<I16x8>(source);
    const I16x8 before = simd::load<I16x8>(source - 4);
    const I16x8 after = simd::load<I16x8>(source + 4);
    const I16x8 luma = here & bytes;
    const I16x8 chroma = (I16x8)((U16x8)here >> 8);
    const I16x8 chromaBefore = (I16x8)((U16x8)before >> 8);
    const I16x8 chromaAfter = (I16x8)((U16x8)after >> 8);
    // Even pixels lean on the pair before (or on their own, cosited), odd
    // ones on the pair after.
    const I16x8 evenPixels = {-1, 0, -1, 0, -1, 0, -1, 0};
    const I16x8 sideBefore = cosited ? chroma : chromaBefore;
    const I16x8 uSide = (evenLanesDoubled(sideBefore) & evenPixels) | (evenLanesDoubled(chromaAfter) & ~evenPixels);
    const I16x8 vSide = (oddLanesDoubled(sideBefore) & evenPixels) | (oddLanesDoubled(chromaAfter) & ~evenPixels);
    const I16x8 two = I16x8{} + 2;
    const I16x8 centre = I16x8{} + 128;
    const I16x8 u = ((selfWeight * evenLanesDoubled(chroma) + neighbourWeight * uSide + two) >> 2) - centre;
    const I16x8 v = ((selfWeight * oddLanesDoubled(chroma) + neighbourWeight * vSide + two) >> 2) - centre;
    const I16x8 y = luma - static_cast<int16_t>(c.lumaOffset);
    const I16x8 lumaU = I16x8{c.luma, c.blueFromU, c.luma, c.blueFromU, c.luma, c.blueFromU, c.luma, c.blueFromU};
    const I16x8 lumaV = I16x8{c.luma, c.redFromV, c.luma, c.redFromV, c.luma, c.redFromV, c.luma, c.redFromV};
    const auto gu = static_cast<int16_t>(-c.greenFromU);
    const auto gv = static_cast<int16_t>(-c.greenFromV);
    const I16x8 greenFactors = I16x8{gu, gv, gu, gv, gu, gv, gu, gv};
    const U8x16 blue = channel8(y, u, lumaU);
    const U8x16 red = channel8(y, v, lumaV);
    // Green's three terms: luma alone, then the chroma pair, added in 32
    // bits before the shift.
    const I32x4 half = {kHalf, kHalf, kHalf, kHalf};
    const I16x8 lumaOnly = I16x8{c.luma, 0, c.luma, 0, c.luma, 0, c.luma, 0};
    const I32x4 greenLow = (simd::multiplyAddPairs(simd::interleaveLow(y, I16x8{}), lumaOnly) +
                            simd::multiplyAddPairs(simd::interleaveLow(u, v), greenFactors) + half) >>
                           kFractionBits;
    const I32x4 greenHigh = (simd::multiplyAddPairs(simd::interleaveHigh(y, I16x8{}), lumaOnly) +
                             simd::multiplyAddPairs(simd::interleaveHigh(u, v), greenFactors) + half) >>
                            kFractionBits;
    const I16x8 greenWords = simd::packSigned(greenLow, greenHigh);
    const U8x16 green = simd::packUnsigned(greenWords, greenWords);
    // B G R 0 per pixel, then each 64-bit pair of pixels closed up to 6 bytes.
    const U8x16 blueGreen = simd::interleaveLow(blue, green);
    const U8x16 redZero = simd::interleaveLow(red, U8x16{});
    const U64x2 first = (U64x2)simd::interleaveLow((I16x8)blueGreen, (I16x8)redZero);
    const U64x2 second = (U64x2)simd::interleaveHigh((I16x8)blueGreen, (I16x8)redZero);
    const U64x2 lowPixel = U64x2{} + 0xFFFFFFu;
    const U64x2 packedFirst = (first & lowPixel) | ((first >> 8) & (lowPixel << 24));
    const U64x2 packedSecond = (second & lowPixel) | ((second >> 8) & (lowPixel << 24));
    simd::storeLow64(target, packedFirst);
    simd::storeLow64(target + 6, (U64x2)simd::bytesDown<8>(packedFirst));
    simd::storeLow64(target + 12, packedSecond);
    simd::storeLow64(target + 18, (U64x2)simd::bytesDown<8>(packedSecond));
}

#endif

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
    gst_video_color_range_offsets(range, gst_video_format_get_info(GST_VIDEO_FORMAT_YUY2), offset, scale);
    const double kg = 1.0 - kr - kb;
    const double lumaScale = 255.0 / scale[0];
    const double chromaScale = 255.0 / scale[1];
    Yuy2Conversion c;
    c.luma = fixed(lumaScale);
    c.lumaOffset = static_cast<int16_t>(offset[0]);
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
    int done = 0;
#ifdef LUMENWICK_USE_SSE2
    // Whole groups of 4 pairs from pair 1 on, each with a pair before it
    // and one after it in the row, and a pixel after them to take the
    // store's overrun; the ends one at a time.
    const int pairs = (width + 1) / 2;
    const int16_t self = conversion.cosited ? 2 : 3;
    const int16_t other = conversion.cosited ? 2 : 1;
    const I16x8 selfWeight = {self, self, self, self, self, self, self, self};
    const I16x8 neighbourWeight = {other, other, other, other, other, other, other, other};
    convertPixels(source, target, width, 0, width < 2 ? width : 2, conversion);
    done = width < 2 ? width : 2;
    for (int k = 1; k + 5 <= pairs; k += 4) {
        convert8(source + 4 * k, target + 6 * k, conversion, neighbourWeight, selfWeight, conversion.cosited);
        done = 2 * (k + 4);
    }
#endif
    convertPixels(source, target, width, done, width, conversion);
}

}  // namespace desktop
