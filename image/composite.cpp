#include "image/composite.h"

#include <algorithm>
#include <cstring>

#include "image/dib_image.h"

#if defined(__SSE2__) && !defined(LUMENWICK_SCALAR_PIXELS)
#define LUMENWICK_PIXELS_SSE2 1
#include <emmintrin.h>
// The lane helpers only pay off inlined, which -O2 does not always do.
#define LUMENWICK_LANES inline __attribute__((always_inline))
#if !defined(LUMENWICK_NO_SSSE3)
// Byte shuffles where the processor has them, picked when the pass runs;
// 128-bit only, which every x86-64 compiler here keeps aligned.
#define LUMENWICK_PIXELS_SSSE3 1
#include <tmmintrin.h>
#define LUMENWICK_SHUFFLE_LANES [[gnu::target("ssse3"), gnu::always_inline]] inline
#endif
#endif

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

#if LUMENWICK_PIXELS_SSE2

// The bytes 3i .. 3i+3 of `v` in 32-bit lane i, for pixels i = 0 .. 3.
LUMENWICK_LANES __m128i spreadPixels(__m128i v) {
    const __m128i first = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
    const __m128i second = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
    return _mm_unpacklo_epi64(first, second);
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
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_set_epi16(0, 30, 59, 11, 0, 30, 59, 11);
    const __m128i half = _mm_set1_epi32(49);
    const __m128i redByte = _mm_set1_epi32(0x00FF0000);
    const __m128i lowThree = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i nextThree = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000u), 0x0000FFFF,
                                            static_cast<int>(0xFF000000u));
    const __m128i lowSix = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
    int32_t x = from;
    // 16 bytes from 3x stay inside 3 * width bytes while x + 6 <= width.
    for (; x + 6 <= width; x += 4) {
        const __m128i maskPixels =
            spreadPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lit + 3 * x)));
        const __m128i dark = _mm_cmpeq_epi32(_mm_and_si128(maskPixels, redByte), zero);
        // Most of the mask is dark above the bars; such groups need no grey.
        if (_mm_movemask_epi8(dark) == 0xFFFF) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * x), zero);
            std::memset(out + 3 * x + 8, 0, 4);
            continue;
        }
        const __m128i pixels =
            spreadPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x)));
        const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), weights);
        const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), weights);
        // Lanes (11B + 59G, 30R) per pixel; add each pair.
        const __m128 lowF = _mm_castsi128_ps(low);
        const __m128 highF = _mm_castsi128_ps(high);
        const __m128i even = _mm_castps_si128(_mm_shuffle_ps(lowF, highF, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(lowF, highF, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128i sums = _mm_add_epi32(_mm_add_epi32(even, odd), half);
        const __m128i words = _mm_packs_epi32(sums, sums);
        const __m128i grey16 = _mm_srli_epi16(_mm_mulhi_epu16(words, _mm_set1_epi16(5243)), 3);
        const __m128i grey = _mm_andnot_si128(dark, _mm_unpacklo_epi16(grey16, zero));
        // g g g 0 per lane, then the four triples packed into 12 bytes.
        const __m128i triples =
            _mm_or_si128(grey, _mm_or_si128(_mm_slli_epi32(grey, 8), _mm_slli_epi32(grey, 16)));
        const __m128i sixes = _mm_or_si128(_mm_and_si128(triples, lowThree),
                                           _mm_and_si128(_mm_srli_epi64(triples, 8), nextThree));
        const __m128i twelve =
            _mm_or_si128(_mm_and_si128(sixes, lowSix), _mm_slli_si128(_mm_srli_si128(sixes, 8), 6));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * x), twelve);
        const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(twelve, 8)));
        std::memcpy(out + 3 * x + 8, &last, 4);
    }
    return x;
}

#endif

#if LUMENWICK_PIXELS_SSSE3

bool hasByteShuffles() {
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    return shuffles;
}

LUMENWICK_SHUFFLE_LANES __m128i loadBlock(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

LUMENWICK_SHUFFLE_LANES void storeBlock(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The grey sums of the 8 pixels in the 24 bytes at p, as 16-bit lanes:
// bytes (B, G) and (R, 1) pairs, each pair weighted and added by one
// multiply, give 11B + 59G and 30R + 49; the same integers as the 4-pixel
// step, so the same division by 100. Reads p .. p + 23 only.
LUMENWICK_SHUFFLE_LANES __m128i greyOfEight(const uint8_t* p) {
    const __m128i head = loadBlock(p);
    const __m128i tail = loadBlock(p + 8);
    // Pixels 0 .. 4 come from the head, 5 .. 7 from the tail (offset 8).
    const __m128i blueGreenHead = _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 12, 13, -1, -1, -1, -1, -1, -1);
    const __m128i blueGreenTail = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 7, 8, 10, 11, 13, 14);
    const __m128i redHead = _mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1);
    const __m128i redTail = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 9, -1, 12, -1, 15, -1);
    const __m128i blueGreen =
        _mm_or_si128(_mm_shuffle_epi8(head, blueGreenHead), _mm_shuffle_epi8(tail, blueGreenTail));
    const __m128i redOne = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(head, redHead), _mm_shuffle_epi8(tail, redTail)), _mm_set1_epi16(0x0100));
    // 17850 and 7699 at most, so neither the pair sums nor their total
    // (25549) saturate.
    const __m128i sums = _mm_add_epi16(_mm_maddubs_epi16(blueGreen, _mm_set1_epi16(59 << 8 | 11)),
                                       _mm_maddubs_epi16(redOne, _mm_set1_epi16(49 << 8 | 30)));
    return _mm_srli_epi16(_mm_mulhi_epu16(sums, _mm_set1_epi16(5243)), 3);
}

// Sixteen pixels (48 bytes) a step: the mask's red bytes and the greys are
// gathered into one byte per pixel and spread back to g g g. Returns the
// first column it left; it reads only the 48 bytes of each group in each
// row and writes the group's 48 bytes after reading them.
[[gnu::target("ssse3")]] int32_t compositeRowSsse3(const uint8_t* src, const uint8_t* lit, uint8_t* out,
                                                  int32_t width) {
    const __m128i zero = _mm_setzero_si128();
    // Red bytes at 2, 5, ..., 47: pixels 0 .. 4, 5 .. 9 and 10 .. 15 of the
    // three blocks.
    const __m128i redLow = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i redMiddle = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m128i redHigh = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    // Grey byte i to bytes 3i, 3i + 1, 3i + 2.
    const __m128i spreadLow = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i spreadMiddle = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i spreadHigh = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8_t* m = lit + 3 * x;
        const __m128i red = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(loadBlock(m), redLow), _mm_shuffle_epi8(loadBlock(m + 16), redMiddle)),
            _mm_shuffle_epi8(loadBlock(m + 32), redHigh));
        const __m128i dark = _mm_cmpeq_epi8(red, zero);
        uint8_t* o = out + 3 * x;
        // Most of the mask is dark above the bars; such groups need no grey.
        if (_mm_movemask_epi8(dark) == 0xFFFF) {
            storeBlock(o, zero);
            storeBlock(o + 16, zero);
            storeBlock(o + 32, zero);
            continue;
        }
        const uint8_t* s = src + 3 * x;
        const __m128i grey = _mm_andnot_si128(dark, _mm_packus_epi16(greyOfEight(s), greyOfEight(s + 24)));
        storeBlock(o, _mm_shuffle_epi8(grey, spreadLow));
        storeBlock(o + 16, _mm_shuffle_epi8(grey, spreadMiddle));
        storeBlock(o + 32, _mm_shuffle_epi8(grey, spreadHigh));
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
#if LUMENWICK_PIXELS_SSSE3
    const bool shuffles = hasByteShuffles();
#endif
    // From the last row up: rows are stored bottom-up, so all three images
    // are then walked at rising addresses.
    for (int32_t y = height - 1; y >= 0; --y) {
        const uint8_t* src = source.row(y);
        const uint8_t* lit = mask.row(y);
        uint8_t* out = output.row(y);
        int32_t x = 0;
#if LUMENWICK_PIXELS_SSSE3
        if (shuffles) {
            x = compositeRowSsse3(src, lit, out, width);
        }
#endif
#if LUMENWICK_PIXELS_SSE2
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
