#include "platform/shared/yuy2.h"

#include <cmath>
#include <cstring>
#include <utility>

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

// The three channels of a pixel from its luma byte and its chroma, each
// already interpolated (0..255).
inline void bgrPixel(int32_t y, int32_t u, int32_t v, const Yuy2Conversion& c, uint8_t* out) {
    const int32_t luma = high((y - c.lumaOffset) * (1 << kLumaShift), c.luma);
    out[0] = channel(luma, c.blueFromU, u - 128, 0, 0);
    out[1] = channel(luma, -c.greenFromU, u - 128, -c.greenFromV, v - 128);
    out[2] = channel(luma, 0, 0, c.redFromV, v - 128);
}

// The chroma pair a pixel leans on beside its own: the neighbouring one on
// its side (the row's ends their own); cosited chroma belongs to the even
// pixel itself.
inline int neighbourPair(int x, int pairs, bool cosited) {
    const int k = x / 2;
    const int neighbour = (x & 1) != 0 ? k + 1 : cosited ? k : k - 1;
    return neighbour < 0 ? 0 : neighbour >= pairs ? pairs - 1 : neighbour;
}

// A pixel's chroma from its own pair's value and the neighbour pair's:
// weighted 3:1 between pairs, 2:2 when chroma sits on the even pixel.
inline int32_t chromaBetween(int32_t own, int32_t neighbour, bool cosited) {
    const int self = cosited ? 2 : 3;
    return (self * own + (4 - self) * neighbour + 2) >> 2;
}

// Pixel x of the row into out[0..2].
inline void convertPixel(const uint8_t* source, int x, int pairs, const Yuy2Conversion& c, uint8_t* out) {
    const int k = x / 2;
    const int neighbour = neighbourPair(x, pairs, c.cosited);
    const int32_t u = chromaBetween(source[4 * k + 1], source[4 * neighbour + 1], c.cosited);
    const int32_t v = chromaBetween(source[4 * k + 3], source[4 * neighbour + 3], c.cosited);
    bgrPixel(source[4 * k + 2 * (x & 1)], u, v, c, out);
}

// Pixels [first, last) of the row, one at a time.
void convertPixels(const uint8_t* source, uint8_t* target, int width, int first, int last, const Yuy2Conversion& c) {
    const int pairs = (width + 1) / 2;
    for (int x = first; x < last; ++x) {
        convertPixel(source, x, pairs, c, target + 3 * x);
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

// 8 pixels from their luma bytes and chroma above its zero point, into 24
// bytes at `target`, and 2 bytes past them that the caller writes again.
LUMENWICK_LANES void storeBgr8(I16x8 luma, I16x8 u, I16x8 v, const Factors& f, uint8_t* target) {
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
    storeBgr8(luma, u, v, f, target);
}

LUMENWICK_LANES Factors factorsOf(const Yuy2Conversion& c) {
    return {splat(c.lumaOffset),
            splat(c.luma),
            splat(c.blueFromU),
            splat(static_cast<int16_t>(-c.greenFromU)),
            splat(static_cast<int16_t>(-c.greenFromV)),
            splat(c.redFromV),
            splat(static_cast<int16_t>(c.cosited ? 2 : 3)),
            splat(static_cast<int16_t>(c.cosited ? 2 : 1)),
            c.cosited};
}

// Lane J of four words from two YUY2 pairs, each word read in place: the
// pixel's pair's luma-and-U and luma-and-V words, the neighbour's likewise.
template <int J>
LUMENWICK_LANES void insertPairWords(__m128i& ownU, __m128i& ownV, __m128i& sideU, __m128i& sideV,
                                     const uint8_t* own, const uint8_t* side) {
    uint16_t word = 0;
    std::memcpy(&word, own, 2);
    ownU = _mm_insert_epi16(ownU, word, J);
    std::memcpy(&word, own + 2, 2);
    ownV = _mm_insert_epi16(ownV, word, J);
    std::memcpy(&word, side, 2);
    sideU = _mm_insert_epi16(sideU, word, J);
    std::memcpy(&word, side + 2, 2);
    sideV = _mm_insert_epi16(sideV, word, J);
}

// Eight planned YUY2 pixels from `i` on: the same chroma sums and channel
// arithmetic as convert8's lanes, on words gathered straight into lanes.
template <int... J>
LUMENWICK_LANES void convertPlanned8(const uint8_t* source, const int32_t* pair, const int32_t* neighbour,
                                     const uint8_t* odd, const Factors& f, uint8_t* target,
                                     std::integer_sequence<int, J...>) {
    __m128i ownU = _mm_setzero_si128();
    __m128i ownV = _mm_setzero_si128();
    __m128i sideU = _mm_setzero_si128();
    __m128i sideV = _mm_setzero_si128();
    (insertPairWords<J>(ownU, ownV, sideU, sideV, source + 4 * static_cast<ptrdiff_t>(pair[J]),
                        source + 4 * static_cast<ptrdiff_t>(neighbour[J])),
     ...);
    const I16x8 oddLanes =
        (I16x8)_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(odd)), _mm_setzero_si128());
    const I16x8 oddPixels = I16x8{} - oddLanes;  // all ones where odd
    const I16x8 bytes = I16x8{} + 0xFF;
    const I16x8 luma = (((I16x8)ownV & oddPixels) | ((I16x8)ownU & ~oddPixels)) & bytes;
    const I16x8 two = I16x8{} + 2;
    const I16x8 centre = I16x8{} + 128;
    const I16x8 u = ((f.selfWeight * (I16x8)((U16x8)ownU >> 8) + f.neighbourWeight * (I16x8)((U16x8)sideU >> 8) + two) >> 2) -
                    centre;
    const I16x8 v = ((f.selfWeight * (I16x8)((U16x8)ownV >> 8) + f.neighbourWeight * (I16x8)((U16x8)sideV >> 8) + two) >> 2) -
                    centre;
    storeBgr8(luma, u, v, f, target);
}

// Lane J of the bytes an I420 pixel reads: its luma, and the chroma of its
// own and of the neighbouring chroma column.
template <int J>
LUMENWICK_LANES void insertI420Bytes(__m128i (&lanes)[5], const I420Rows& r, int32_t column, int32_t k, int32_t n) {
    lanes[0] = _mm_insert_epi16(lanes[0], r.y[column], J);
    lanes[1] = _mm_insert_epi16(lanes[1], r.u[k], J);
    lanes[2] = _mm_insert_epi16(lanes[2], r.u[n], J);
    lanes[3] = _mm_insert_epi16(lanes[3], r.v[k], J);
    lanes[4] = _mm_insert_epi16(lanes[4], r.v[n], J);
}

// Eight planned I420 pixels: convert8's chroma sums and channel arithmetic
// on bytes gathered straight into lanes.
template <int... J>
LUMENWICK_LANES void convertI420Planned8(const I420Rows& r, const int32_t* column, const int32_t* pair,
                                         const int32_t* neighbour, const Factors& f, uint8_t* target,
                                         std::integer_sequence<int, J...>) {
    __m128i lanes[5];
    for (__m128i& lane : lanes) {
        lane = _mm_setzero_si128();
    }
    (insertI420Bytes<J>(lanes, r, column[J], pair[J], neighbour[J]), ...);
    const I16x8 two = I16x8{} + 2;
    const I16x8 centre = I16x8{} + 128;
    const I16x8 u = ((f.selfWeight * (I16x8)lanes[1] + f.neighbourWeight * (I16x8)lanes[2] + two) >> 2) - centre;
    const I16x8 v = ((f.selfWeight * (I16x8)lanes[3] + f.neighbourWeight * (I16x8)lanes[4] + two) >> 2) - centre;
    storeBgr8((I16x8)lanes[0], u, v, f, target);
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
    const Factors factors = factorsOf(conversion);
    convertPixels(source, target, width, 0, width < 2 ? width : 2, conversion);
    done = width < 2 ? width : 2;
    for (int k = 1; k + 5 <= pairs; k += 4) {
        convert8(source + 4 * k, target + 6 * k, factors);
        done = 2 * (k + 4);
    }
#endif
    convertPixels(source, target, width, done, width, conversion);
}

void planSamples(const int32_t* columns, size_t count, int width, const Yuy2Conversion& conversion,
                 SamplePlan& plan) {
    const int pairs = (width + 1) / 2;
    plan.column.assign(columns, columns + count);
    plan.pair.resize(count);
    plan.neighbour.resize(count);
    plan.odd.resize(count);
    for (size_t i = 0; i < count; ++i) {
        plan.pair[i] = columns[i] / 2;
        plan.neighbour[i] = neighbourPair(columns[i], pairs, conversion.cosited);
        plan.odd[i] = static_cast<uint8_t>(columns[i] & 1);
    }
}

void yuy2SamplesToBgr(const uint8_t* source, const SamplePlan& plan, const Yuy2Conversion& conversion,
                      uint8_t* target) {
    // Copies the stores cannot alias, so that they stay in registers.
    const Yuy2Conversion c = conversion;
    const int32_t* pair = plan.pair.data();
    const int32_t* neighbour = plan.neighbour.data();
    const uint8_t* odd = plan.odd.data();
    auto single = [&](size_t i, uint8_t* out) {
        const uint8_t* here = source + 4 * static_cast<ptrdiff_t>(pair[i]);
        const uint8_t* there = source + 4 * static_cast<ptrdiff_t>(neighbour[i]);
        const int32_t u = chromaBetween(here[1], there[1], c.cosited);
        const int32_t v = chromaBetween(here[3], there[3], c.cosited);
        bgrPixel(here[2 * odd[i]], u, v, c, out);
    };
    const size_t count = plan.column.size();
    size_t i = 0;
#ifdef LUMENWICK_USE_SSE2
    // Groups of 8 while a pixel follows to take the store's overrun.
    const Factors factors = factorsOf(c);
    for (; i + 8 < count; i += 8) {
        convertPlanned8(source, pair + i, neighbour + i, odd + i, factors, target + 3 * i,
                        std::make_integer_sequence<int, 8>{});
    }
#endif
    for (; i < count; ++i) {
        single(i, target + 3 * i);
    }
}

void i420SamplesToBgr(const I420Rows& rows, const SamplePlan& plan, const Yuy2Conversion& conversion,
                      uint8_t* target) {
    const Yuy2Conversion c = conversion;
    const I420Rows r = rows;
    const int32_t* column = plan.column.data();
    const int32_t* pair = plan.pair.data();
    const int32_t* neighbour = plan.neighbour.data();
    // Chroma across as in a YUY2 row, from the chroma row of the pixel's
    // pair of rows.
    auto single = [&](size_t i, uint8_t* out) {
        const int32_t k = pair[i];
        const int32_t n = neighbour[i];
        const int32_t u = chromaBetween(r.u[k], r.u[n], c.cosited);
        const int32_t v = chromaBetween(r.v[k], r.v[n], c.cosited);
        bgrPixel(r.y[column[i]], u, v, c, out);
    };
    const size_t count = plan.column.size();
    size_t i = 0;
#ifdef LUMENWICK_USE_SSE2
    const Factors factors = factorsOf(c);
    for (; i + 8 < count; i += 8) {
        convertI420Planned8(r, column + i, pair + i, neighbour + i, factors, target + 3 * i,
                            std::make_integer_sequence<int, 8>{});
    }
#endif
    for (; i < count; ++i) {
        single(i, target + 3 * i);
    }
}

}  // namespace camera
