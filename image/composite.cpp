#include "image/composite.h"

#include <algorithm>
#include <cstring>

#include "image/clamp_byte.h"
#include "image/dib_image.h"

#include "simd/lanes.h"

namespace {

// The weighted products of every byte value, each the very double that
// weight x value rounds to, so looking them up gives the same sums.
struct GreyWeights {
    double red[256];
    double green[256];
    double blue[256];

    GreyWeights() {
        for (int v = 0; v < 256; ++v) {
            red[v] = 0.3 * v;
            green[v] = 0.59 * v;
            blue[v] = 0.11 * v;
        }
    }
};

const GreyWeights& greyWeights() {
    static const GreyWeights weights;
    return weights;
}

inline uint8_t greyOf(const GreyWeights& w, const uint8_t* bgr) {
    double t = w.blue[bgr[0]];
    t = w.green[bgr[1]] + t;
    double v = w.red[bgr[2]] + t;
    v = v + 0.499;
    return clampByte(v);
}

#ifdef LUMENWICK_USE_SSE2

// The bytes 3i .. 3i+3 of `v` in 32-bit lane i, for pixels i = 0 .. 3.
LUMENWICK_LANES simd::I32x4 spreadPixels(simd::U8x16 v) {
    using simd::bytesDown;
    using simd::I32x4;
    const I32x4 first = simd::interleaveLow((I32x4)v, (I32x4)bytesDown<3>(v));
    const I32x4 second = simd::interleaveLow((I32x4)bytesDown<6>(v), (I32x4)bytesDown<9>(v));
    return (I32x4)simd::interleaveLow((simd::U64x2)first, (simd::U64x2)second);
}

// Four pixels a step, in whole integers. The double sum differs from
// (30R + 59G + 11B + 49.9) / 100 by far less than 1e-12, while that value
// is never closer than 0.001 to a whole number (300R + 590G + 110B is a
// multiple of 10, plus 499), so both truncate alike:
// grey = (30R + 59G + 11B + 49) / 100, checked for every colour in the
// tests. 25549 at most, so the sums fit 16 bits, and x / 100 is
// (x * 5243) >> 19 over that range.
// Starts at column `from`; returns the first column it left for the
// scalar loop. It reads only whole 16-byte blocks inside the row's pixels
// and writes only the pixels it covers, each after its group was read.
int32_t compositeRowSse2(const uint8_t* src, const uint8_t* lit, uint8_t* out, int32_t from, int32_t width) {
    using namespace simd;
    const I16x8 weights = {11, 59, 30, 0, 11, 59, 30, 0};
    const I32x4 half = {49, 49, 49, 49};
    const I32x4 redByte = {0x00FF0000, 0x00FF0000, 0x00FF0000, 0x00FF0000};
    const I32x4 lowThree = {0x00FFFFFF, 0, 0x00FFFFFF, 0};
    const I32x4 nextThree = {static_cast<int32_t>(0xFF000000u), 0x0000FFFF, static_cast<int32_t>(0xFF000000u),
                             0x0000FFFF};
    const I32x4 lowSix = {-1, 0x0000FFFF, 0, 0};
    const U16x8 byHundred = {5243, 5243, 5243, 5243, 5243, 5243, 5243, 5243};
    int32_t x = from;
    // 16 bytes from 3x stay inside 3 * width bytes while x + 6 <= width.
    for (; x + 6 <= width; x += 4) {
        const I32x4 maskPixels = spreadPixels(load<U8x16>(lit + 3 * x));
        const I32x4 dark = (maskPixels & redByte) == I32x4{};
        // Most of the mask is dark above the bars; such groups need no grey.
        if (byteSigns(dark) == 0xFFFF) {
            storeLow64(out + 3 * x, U8x16{});
            std::memset(out + 3 * x + 8, 0, 4);
            continue;
        }
        const U8x16 pixels = (U8x16)spreadPixels(load<U8x16>(src + 3 * x));
        const I32x4 low = multiplyAddPairs(widenLow(pixels), weights);
        const I32x4 high = multiplyAddPairs(widenHigh(pixels), weights);
        // Lanes (11B + 59G, 30R) per pixel; add each pair.
        const I32x4 even = __builtin_shufflevector(low, high, 0, 2, 4, 6);
        const I32x4 odd = __builtin_shufflevector(low, high, 1, 3, 5, 7);
        const I32x4 sums = (even + odd) + half;
        const U16x8 words = (U16x8)packSigned(sums, sums);
        const I16x8 grey16 = (I16x8)(multiplyHigh(words, byHundred) >> 3);
        const I32x4 grey = ~dark & (I32x4)interleaveLow(grey16, I16x8{});
        // g g g 0 per lane, then the four triples packed into 12 bytes.
        const I32x4 triples = grey | ((grey << 8) | (grey << 16));
        const U64x2 sixes = (U64x2)((triples & lowThree) | ((I32x4)((U64x2)triples >> 8) & nextThree));
        const U64x2 twelve = (sixes & (U64x2)lowSix) | bytesUp<6>(bytesDown<8>(sixes));
        storeLow64(out + 3 * x, twelve);
        const uint32_t last = static_cast<uint32_t>(((I32x4)twelve)[2]);
        std::memcpy(out + 3 * x + 8, &last, 4);
    }
    return x;
}

#endif

#ifdef LUMENWICK_USE_SSSE3

// The grey sums of the 8 pixels in the 24 bytes at p, as 16-bit lanes:
// bytes (B, G) and (R, 1) pairs, each pair weighted and added by one
// multiply, give 11B + 59G and 30R + 49; the same integers as the 4-pixel
// step, so the same division by 100. Reads p .. p + 23 only.
LUMENWICK_SSSE3_LANES simd::U16x8 greyOfEight(const uint8_t* p) {
    using namespace simd;
    const U8x16 head = load<U8x16>(p);
    const U8x16 tail = load<U8x16>(p + 8);
    // Pixels 0 .. 4 come from the head, 5 .. 7 from the tail (offset 8).
    const I8x16 blueGreenHead = {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, -1, -1, -1, -1, -1, -1};
    const I8x16 blueGreenTail = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 7, 8, 10, 11, 13, 14};
    const I8x16 redHead = {2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1};
    const I8x16 redTail = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 9, -1, 12, -1, 15, -1};
    const I8x16 blueGreenWeights = {11, 59, 11, 59, 11, 59, 11, 59, 11, 59, 11, 59, 11, 59, 11, 59};
    const I8x16 redWeights = {30, 49, 30, 49, 30, 49, 30, 49, 30, 49, 30, 49, 30, 49, 30, 49};
    const U8x16 ones = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    const U16x8 byHundred = {5243, 5243, 5243, 5243, 5243, 5243, 5243, 5243};
    const U8x16 blueGreen = shuffleBytes(head, blueGreenHead) | shuffleBytes(tail, blueGreenTail);
    const U8x16 redOne = (shuffleBytes(head, redHead) | shuffleBytes(tail, redTail)) | ones;
    // 17850 and 7699 at most, so neither the pair sums nor their total
    // (25549) saturate.
    const I16x8 sums = multiplyAddBytes(blueGreen, blueGreenWeights) + multiplyAddBytes(redOne, redWeights);
    return multiplyHigh((U16x8)sums, byHundred) >> 3;
}

// Sixteen pixels (48 bytes) a step: the mask's red bytes and the greys are
// gathered into one byte per pixel and spread back to g g g. Returns the
// first column it left; it reads only the 48 bytes of each group in each
// row and writes the group's 48 bytes after reading them.
LUMENWICK_TARGET_SSSE3 int32_t compositeRowSsse3(const uint8_t* src, const uint8_t* lit, uint8_t* out,
                                                 int32_t width) {
    using namespace simd;
    // Red bytes at 2, 5, ..., 47: pixels 0 .. 4, 5 .. 9 and 10 .. 15 of the
    // three blocks.
    const I8x16 redLow = {2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    const I8x16 redMiddle = {-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1};
    const I8x16 redHigh = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15};
    // Grey byte i to bytes 3i, 3i + 1, 3i + 2.
    const I8x16 spreadLow = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5};
    const I8x16 spreadMiddle = {5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10};
    const I8x16 spreadHigh = {10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15};
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8_t* m = lit + 3 * x;
        const U8x16 red = (shuffleBytes(load<U8x16>(m), redLow) | shuffleBytes(load<U8x16>(m + 16), redMiddle)) |
                          shuffleBytes(load<U8x16>(m + 32), redHigh);
        const I8x16 dark = red == U8x16{};
        uint8_t* o = out + 3 * x;
        // Most of the mask is dark above the bars; such groups need no grey.
        if (byteSigns(dark) == 0xFFFF) {
            store(o, U8x16{});
            store(o + 16, U8x16{});
            store(o + 32, U8x16{});
            continue;
        }
        const uint8_t* s = src + 3 * x;
        const U8x16 grey =
            ~(U8x16)dark & packUnsigned((I16x8)greyOfEight(s), (I16x8)greyOfEight(s + 24));
        store(o, shuffleBytes(grey, spreadLow));
        store(o + 16, shuffleBytes(grey, spreadMiddle));
        store(o + 32, shuffleBytes(grey, spreadHigh));
    }
    return x;
}

#endif

}  // namespace

void compositeMaskedGrey(const DibImage& source, const DibImage& mask, DibImage& output) {
    if (!source.hasRows() || !mask.hasRows() || !output.hasRows()) {
        return;
    }
    // The frame path always passes three images of one shape; a smaller mask
    // or output narrows the pass instead of being overrun.
    const int32_t width = std::min({source.width(), mask.width(), output.width()});
    const int32_t height = std::min({source.height(), mask.height(), output.height()});
    if (width <= 0 || height <= 0) {
        return;
    }
    const GreyWeights& w = greyWeights();
#ifdef LUMENWICK_USE_SSSE3
    const bool shuffles = simd::cpuHas(simd::InstructionSet::ssse3);
#endif
    // From the last row up: rows are stored bottom-up, so all three images
    // are then walked at rising addresses.
    for (int32_t y = height - 1; y >= 0; --y) {
        const uint8_t* src = source.row(y);
        const uint8_t* lit = mask.row(y);
        uint8_t* out = output.row(y);
        int32_t x = 0;
#ifdef LUMENWICK_USE_SSSE3
        if (shuffles) {
            x = compositeRowSsse3(src, lit, out, width);
        }
#endif
#ifdef LUMENWICK_USE_SSE2
        x = compositeRowSse2(src, lit, out, x, width);
#endif
        for (; x < width; ++x) {
            const int32_t i = 3 * x;
            const uint8_t grey = lit[i + 2] != 0 ? greyOf(w, src + i) : 0;
            out[i + 2] = grey;
            out[i + 1] = grey;
            out[i] = grey;
        }
    }
}
