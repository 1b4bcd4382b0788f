#include "platform/shared/yuy2.h"

#include <cmath>

#include "simd/lanes.h"

namespace camera {

namespace {

// Everything in 16 bits, as the vector path has it: each term is the high
// half of a 16 x 16-bit product, luma taken 7 bits up and chroma 8 (their
// full 16-bit span), giving the channel with 5 fraction bits. The factors
// (< 2.2 for every matrix and range) then fit 16 bits, and the terms' sum
// cannot overflow them.
constexpr int kFractionBits = 5;
constexpr int kLumaShift = 7;
constexpr int kChromaShift = 8;

int16_t fixed(double value, int inputShift) {
    return static_cast<int16_t>(std::lround(value * (1 << (16 - inputShift + kFractionBits))));
}

uint8_t clampByte(int32_t value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

// The high half of the product, as the vector multiply gives it.
inline int32_t high(int32_t a, int32_t b) { return (a * b) >> 16; }

// One channel from the pixel's luma term and chroma above their zero point.
inline uint8_t channel(int32_t luma, int32_t fromU, int32_t u, int32_t fromV, int32_t v) {
    return clampByte((luma + high(u * (1 << kChromaShift), fromU) + high(v * (1 << kChromaShift), fromV) +
                      (1 << (kFractionBits - 1))) >>
                     kFractionBits);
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
        const int32_t luma = high((source[4 * k + 2 * odd] - c.lumaOffset) * (1 << kLumaShift), c.luma);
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

LUMENWICK_LANES I16x8 high(I16x8 a, I16x8 b) { return (I16x8)_mm_mulhi_epi16((__m128i)a, (__m128i)b); }

LUMENWICK_LANES I16x8 splat(int16_t v) { return I16x8{v, v, v, v, v, v, v, v}; }

// The factors spread over the lanes, made once per row: the loop would
// otherwise read them again after every store (the block may alias them).
struct Factors {
    I16x8 lumaOffset, luma, blueFromU, greenFromU, greenFromV, redFromV, selfWeight, neighbourWeight;
    bool cosited;
};

// 8 pixels (4 pairs) from `source`, whose pairs before and after are
// readable, into 24 bytes at `target`, and 2 bytes past them that the
// caller writes again.
LUMENWICK_LANES void convert8(const uint8_t* source, uint8_t* target, const Factors& f) {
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
    const I16x8 sideBefore = f.cosited ? chroma : chromaBefore;
    const I16x8 uSide = (evenLanesDoubled(sideBefore) & evenPixels) | (evenLanesDoubled(chromaAfter) & ~evenPixels);
    const I16x8 vSide = (oddLanesDoubled(sideBefore) & evenPixels) | (oddLanesDoubled(chromaAfter) & ~evenPixels);
    const I16x8 two = I16x8{} + 2;
    const I16x8 centre = I16x8{} + 128;
    const I16x8 u = ((f.selfWeight * evenLanesDoubled(chroma) + f.neighbourWeight * uSide + two) >> 2) - centre;
    const I16x8 v = ((f.selfWeight * oddLanesDoubled(chroma) + f.neighbourWeight * vSide + two) >> 2) - centre;
    const I16x8 lumaTerm = high((luma - f.lumaOffset) << kLumaShift, f.luma);
    const I16x8 uUp = u << kChromaShift;
    const I16x8 vUp = v << kChromaShift;
    const I16x8 round = splat(1 << (kFractionBits - 1));
    const I16x8 blueWords = (lumaTerm + high(uUp, f.blueFromU) + round) >> kFractionBits;
    const I16x8 greenWords = (lumaTerm + high(uUp, f.greenFromU) + high(vUp, f.greenFromV) + round) >> kFractionBits;
    const I16x8 redWords = (lumaTerm + high(vUp, f.redFromV) + round) >> kFractionBits;
    const U8x16 blueGreen = simd::packUnsigned(blueWords, greenWords);  // blue in bytes 0..7, green 8..15
    const U8x16 redRed = simd::packUnsigned(redWords, redWords);
    // B G R 0 per pixel, then each 64-bit pair of pixels closed up to 6 bytes.
    const U8x16 bgPairs = simd::interleaveLow(blueGreen, (U8x16)simd::bytesDown<8>(blueGreen));
    const U8x16 redZero = simd::interleaveLow(redRed, U8x16{});
    const U64x2 first = (U64x2)simd::interleaveLow((I16x8)bgPairs, (I16x8)redZero);
    const U64x2 second = (U64x2)simd::interleaveHigh((I16x8)bgPairs, (I16x8)redZero);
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

Yuy2Conversion yuy2Conversion(const Yuy2Colorimetry& colorimetry) {
    const double kr = colorimetry.kr;
    const double kb = colorimetry.kb;
    // The 8-bit levels: black and the span of luma, the span of chroma.
    const int lumaOffset = colorimetry.fullRange ? 0 : 16;
    const int lumaSpan = colorimetry.fullRange ? 255 : 219;
    const int chromaSpan = colorimetry.fullRange ? 255 : 224;
    const double kg = 1.0 - kr - kb;
    const double lumaScale = 255.0 / lumaSpan;
    const double chromaScale = 255.0 / chromaSpan;
    Yuy2Conversion c;
    c.luma = fixed(lumaScale, kLumaShift);
    c.lumaOffset = static_cast<int16_t>(lumaOffset);
    c.redFromV = fixed(2.0 * (1.0 - kr) * chromaScale, kChromaShift);
    c.blueFromU = fixed(2.0 * (1.0 - kb) * chromaScale, kChromaShift);
    c.greenFromU = fixed(2.0 * kb * (1.0 - kb) / kg * chromaScale, kChromaShift);
    c.greenFromV = fixed(2.0 * kr * (1.0 - kr) / kg * chromaScale, kChromaShift);
    c.cosited = colorimetry.cosited;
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
    const Yuy2Conversion& c = conversion;
    const Factors factors = {splat(c.lumaOffset),
                             splat(c.luma),
                             splat(c.blueFromU),
                             splat(static_cast<int16_t>(-c.greenFromU)),
                             splat(static_cast<int16_t>(-c.greenFromV)),
                             splat(c.redFromV),
                             splat(static_cast<int16_t>(c.cosited ? 2 : 3)),
                             splat(static_cast<int16_t>(c.cosited ? 2 : 1)),
                             c.cosited};
    convertPixels(source, target, width, 0, width < 2 ? width : 2, conversion);
    done = width < 2 ? width : 2;
    for (int k = 1; k + 5 <= pairs; k += 4) {
        convert8(source + 4 * k, target + 6 * k, factors);
        done = 2 * (k + 4);
    }
#endif
    convertPixels(source, target, width, done, width, conversion);
}

}  // namespace camera
