#include "image/resample.h"

#include <cmath>
#include <cstring>

#include "image/clamp_byte.h"
#include "image/dib_image.h"
#include "image/resize_mapping.h"

#include "simd/lanes.h"

namespace {

// Column tables of the scale path live on the stack; wider destinations
// take the general path, which gives the same bits.
constexpr int32_t kScaleTableWidth = 2048;

using image_detail::neighbourhoodIndex;

inline uint8_t blendChannel(int a, int b, int c, int d, double fx, double fy) {
    const int k = a - b - c + d;
    const double v = ((k * fy + (b - a)) * fx + (c - a) * fy) + a;
    return clampByte(v);
}

// With m1 = m2 = m3 = m5 = m6 = m7 = 0 and m8 = 1, w is exactly 1 and
// sx = (m0 x + 0 y + 0) / 1 is exactly m0 x (likewise sy = m4 y), so the
// column mapping can be computed once per column.
bool isScaleMatrix(const WarpMatrix& matrix) {
    const double* m = matrix.m;
    return m[1] == 0.0 && m[2] == 0.0 && m[3] == 0.0 && m[5] == 0.0 && m[6] == 0.0 && m[7] == 0.0 &&
           m[8] == 1.0;
}

// The per-column half of the scale mapping, shared by every row.
struct ScaleColumns {
    // Byte offset of the left source pixel; 64-bit since an odd header may
    // give a width whose 3 x overflows 32 bits (no row is usable then).
    int64_t offset[kScaleTableWidth];
    double fraction[kScaleTableWidth];
    // Runs of usable columns, [runStart[i], runEnd[i]).
    int32_t runStart[kScaleTableWidth];
    int32_t runEnd[kScaleTableWidth];
    int32_t runCount = 0;
    bool allFractionsZero = true;
    // The whole pixels between neighbouring columns of a run when every
    // run has the same step (integer ratios), else 0.
    int64_t pixelStep = 0;
};

void buildColumns(ScaleColumns& columns, double m0, int32_t sw, int32_t dw) {
    columns.runCount = 0;
    columns.allFractionsZero = true;
    columns.pixelStep = 0;
    bool stepSeen = false;
    bool evenSteps = true;
    bool inRun = false;
    for (int32_t x = 0; x < dw; ++x) {
        int32_t ix = 0;
        double fx = 0.0;
        const bool usable = neighbourhoodIndex(m0 * x, sw, ix, fx);
        if (usable) {
            columns.offset[x] = 3 * static_cast<int64_t>(ix);
            columns.fraction[x] = fx;
            columns.allFractionsZero = columns.allFractionsZero && fx == 0.0;
            if (!inRun) {
                columns.runStart[columns.runCount] = x;
            } else {
                const int64_t step = (columns.offset[x] - columns.offset[x - 1]) / 3;
                evenSteps = evenSteps && (!stepSeen || step == columns.pixelStep);
                columns.pixelStep = step;
                stepSeen = true;
            }
        } else if (inRun) {
            columns.runEnd[columns.runCount++] = x;
        }
        inRun = usable;
    }
    if (inRun) {
        columns.runEnd[columns.runCount++] = dw;
    }
    if (!evenSteps) {
        columns.pixelStep = 0;
    }
}

// fx = fy = 0: v = ((k*0 + (B-A))*0 + (C-A)*0) + A. k*0 is a zero, and a
// zero plus the integer B-A is exactly B-A (both zeros sum to +0); times 0
// and (C-A)*0 are zeros again, so v is a zero plus A: exactly A, or a zero
// of either sign when A is 0, which clampByte also turns into 0. The
// destination pixel is therefore the source pixel A itself.
//
// A usable column has its right neighbour in the row, so 4 bytes can be
// read from it; the fourth byte written lands on the next pixel of the
// run, which is written right after. The run's last pixel takes 3.
void copyRun(const uint8_t* top, const ScaleColumns& columns, int32_t x0, int32_t x1, uint8_t* out) {
    int32_t x = x0;
    for (; x + 1 < x1; ++x) {
        std::memcpy(out + 3 * x, top + columns.offset[x], 4);
    }
    for (; x < x1; ++x) {
        std::memcpy(out + 3 * x, top + columns.offset[x], 3);
    }
}

#ifdef LUMENWICK_USE_SSSE3

// Where the 48 bytes of 16 destination pixels come from when destination
// pixel i is source pixel kStep * i: output block r takes byte b from
// source byte 3 kStep (b / 3) + b % 3, through a few 16-byte loads that
// start at the block's first source byte and end at its last one.
template <int kStep>
struct StepGather {
    // Each block spans 15 kStep + 1 source bytes.
    static constexpr int kMaxLoads = (15 * kStep + 16) / 16;
    int loads[3] = {};
    int start[3][kMaxLoads] = {};
    int8_t pick[3][kMaxLoads][16] = {};

    static constexpr int sourceByte(int b) { return 3 * kStep * (b / 3) + b % 3; }

    constexpr StepGather() {
        for (int r = 0; r < 3; ++r) {
            const int first = sourceByte(16 * r);
            const int last = sourceByte(16 * r + 15);
            loads[r] = (last - first + 16) / 16;
            for (int j = 0; j < loads[r]; ++j) {
                start[r][j] = j + 1 < loads[r] ? first + 16 * j : last - 15;
            }
            for (int j = 0; j < loads[r]; ++j) {
                for (int i = 0; i < 16; ++i) {
                    const int at = sourceByte(16 * r + i) - start[r][j];
                    // Each byte from the first load that holds it.
                    bool earlier = false;
                    for (int e = 0; e < j; ++e) {
                        const int before = sourceByte(16 * r + i) - start[r][e];
                        earlier = earlier || (before >= 0 && before < 16);
                    }
                    pick[r][j][i] = static_cast<int8_t>(!earlier && at >= 0 && at < 16 ? at : -1);
                }
            }
        }
    }
};

// Destination pixels x0, x0 + 1, ... from source pixels kStep apart
// starting at `from`, 16 at a time; returns how many it wrote. Every load
// lies between the first byte of a group's first source pixel and the
// last byte of its last one.
template <int kStep>
LUMENWICK_TARGET_SSSE3 int32_t copyStepped(const uint8_t* from, uint8_t* out, int32_t count) {
    using namespace simd;
    static constexpr StepGather<kStep> gather;
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8_t* s = from + 3 * kStep * static_cast<int64_t>(i);
        for (int r = 0; r < 3; ++r) {
            U8x16 block = {};
            for (int j = 0; j < gather.loads[r]; ++j) {
                block = block | shuffleBytes(load<U8x16>(s + gather.start[r][j]), load<I8x16>(gather.pick[r][j]));
            }
            store(out + 3 * i + 16 * r, block);
        }
    }
    return i;
}

#endif

// The copy of a run where the columns step by whole pixels alike: one
// block copy for neighbouring pixels, byte shuffles for the common
// integer ratios, and the column table for the rest and the run's end.
void copyRunStepped(const uint8_t* top, const ScaleColumns& columns, int32_t x0, int32_t x1, uint8_t* out) {
    const uint8_t* from = top + columns.offset[x0];
    if (columns.pixelStep == 1) {
        std::memcpy(out + 3 * x0, from, 3 * static_cast<size_t>(x1 - x0));
        return;
    }
    int32_t done = 0;
#ifdef LUMENWICK_USE_SSSE3
    if (simd::cpuHas(simd::InstructionSet::ssse3)) {
        switch (columns.pixelStep) {
        case 2:
            done = copyStepped<2>(from, out + 3 * x0, x1 - x0);
            break;
        case 3:
            done = copyStepped<3>(from, out + 3 * x0, x1 - x0);
            break;
        case 4:
            done = copyStepped<4>(from, out + 3 * x0, x1 - x0);
            break;
        case 6:
            done = copyStepped<6>(from, out + 3 * x0, x1 - x0);
            break;
        default:
            break;
        }
    }
#endif
    copyRun(top, columns, x0 + done, x1, out);
}

// Which terms of v = ((k*fy + (B-A))*fx + (C-A)*fy) + A a row needs. The
// factors are finite, so a product with a zero fraction is a zero, and a
// zero added to a value leaves it as it was (a zero, maybe of the other
// sign, when the value is one):
// - vertical, fx = 0: v = (C-A)*fy + A;
// - horizontal, fy = 0: k*0 + (B-A) is B-A, so v = (B-A)*fx + A;
// either up to the sign of a zero v, which clampByte maps to 0 alike.
enum class Blend { general, vertical, horizontal };

#ifdef LUMENWICK_USE_SSE2

// The pixel at p and its right neighbour, 6 bytes, low lanes; reads
// nothing beyond them, so the last pixel of a block is safe.
LUMENWICK_LANES simd::U8x16 loadTwoPixels(const uint8_t* p) {
    uint32_t head = 0;
    uint16_t tail = 0;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + 4, 2);
    return (simd::U8x16)simd::I32x4{static_cast<int32_t>(head), tail, 0, 0};
}

// The same 6 bytes through one 8-byte load, for pixels at least two
// pixels before the end of their row.
LUMENWICK_LANES simd::U8x16 loadTwoPixelsWide(const uint8_t* p) { return simd::loadLow64<simd::U8x16>(p); }

template <bool kWide>
LUMENWICK_LANES simd::U8x16 loadPixelPair(const uint8_t* p) {
    if constexpr (kWide) {
        return loadTwoPixelsWide(p);
    } else {
        return loadTwoPixels(p);
    }
}

// Signed 16-bit lanes p0 q0 p1 q1 p2 q2 (channel, pixel) as three doubles
// pairs (p0, q0), (p1, q1), (p2, q2). Every value converts exactly.
struct ChannelPairs {
    simd::F64x2 ch0, ch1, ch2;
};

LUMENWICK_LANES ChannelPairs widen(simd::I16x8 v) {
    using namespace simd;
    const I32x4 low = widenLow(v);
    const I32x4 high = widenHigh(v);
    return {lowToDoubles(low), lowToDoubles(__builtin_shufflevector(low, low, 2, 3, 2, 3)), lowToDoubles(high)};
}

// ((k*fy + (B-A))*fx + (C-A)*fy) + A, lane by lane.
LUMENWICK_LANES simd::F64x2 blendLanes(simd::F64x2 k, simd::F64x2 e, simd::F64x2 g, simd::F64x2 a,
                                       simd::F64x2 fx, simd::F64x2 fy) {
    return (((k * fy) + e) * fx + g * fy) + a;
}

// Writes (p0, q0), (p1, q1), (p2, q2) as the bytes p0 p1 p2 q0 q1 q2,
// clamped as clampByte clamps. |k| <= 510 and |B-A|, |C-A|, A <= 255 with
// fx, fy in [0, 1) keep every v well inside the 32-bit range, where the
// truncating conversion followed by the saturating packs gives exactly
// clampByte: below 0 becomes 0, 255 and above becomes 255.
LUMENWICK_LANES void storeTwoPixels(simd::F64x2 v0, simd::F64x2 v1, simd::F64x2 v2, uint8_t* out) {
    using namespace simd;
    const I32x4 r0 = truncateToInt32(v0);
    const I32x4 r1 = truncateToInt32(v1);
    const I32x4 r2 = truncateToInt32(v2);
    const I32x4 p01q01 = interleaveLow(r0, r1);
    const I32x4 p2q0 = interleaveLow(r2, bytesDown<4>(r0));
    const I32x4 q12 = interleaveLow(bytesDown<4>(r1), bytesDown<4>(r2));
    const I16x8 words = packSigned((I32x4)interleaveLow((U64x2)p01q01, (U64x2)p2q0), q12);
    const U8x16 bytes = packUnsigned(words, words);
    const uint32_t head = static_cast<uint32_t>(((I32x4)bytes)[0]);
    const uint16_t tail = ((U16x8)bytes)[2];
    std::memcpy(out, &head, 4);
    std::memcpy(out + 4, &tail, 2);
}

// Two destination pixels at once, lanes (pixel p, pixel q), one register
// per channel. Every lane does the scalar blend's double operations in
// the scalar blend's nesting, or the reduced forms proven equal below, so
// the bytes agree.
template <Blend kBlend, bool kWide>
LUMENWICK_LANES void blendTwoPixels(const uint8_t* top, const uint8_t* bottom, int64_t offsetP,
                                    int64_t offsetQ, simd::F64x2 fx, simd::F64x2 fy, uint8_t* out) {
    using namespace simd;
    // Bytes a0p a0q a1p a1q a2p a2q, then the same for the right neighbours.
    const U8x16 upper = interleaveLow(loadPixelPair<kWide>(top + offsetP), loadPixelPair<kWide>(top + offsetQ));
    U8x16 lower = {};
    if constexpr (kBlend != Blend::horizontal) {
        lower = interleaveLow(loadPixelPair<kWide>(bottom + offsetP), loadPixelPair<kWide>(bottom + offsetQ));
    }
    const I16x8 a = widenLow(upper);
    const ChannelPairs av = widen(a);
    if constexpr (kBlend == Blend::vertical) {
        (void)fx;
        const ChannelPairs gv = widen(widenLow(lower) - a);
        storeTwoPixels(gv.ch0 * fy + av.ch0, gv.ch1 * fy + av.ch1, gv.ch2 * fy + av.ch2, out);
    } else if constexpr (kBlend == Blend::horizontal) {
        (void)fy;
        const ChannelPairs ev = widen(widenLow(bytesDown<6>(upper)) - a);
        storeTwoPixels(ev.ch0 * fx + av.ch0, ev.ch1 * fx + av.ch1, ev.ch2 * fx + av.ch2, out);
    } else {
        const I16x8 b = widenLow(bytesDown<6>(upper));
        const I16x8 c = widenLow(lower);
        const I16x8 d = widenLow(bytesDown<6>(lower));
        const I16x8 e = b - a;
        const ChannelPairs ev = widen(e);
        const ChannelPairs gv = widen(c - a);
        const ChannelPairs kv = widen((d - c) - e);  // a - b - c + d
        storeTwoPixels(blendLanes(kv.ch0, ev.ch0, gv.ch0, av.ch0, fx, fy),
                       blendLanes(kv.ch1, ev.ch1, gv.ch1, av.ch1, fx, fy),
                       blendLanes(kv.ch2, ev.ch2, gv.ch2, av.ch2, fx, fy), out);
    }
}

#endif

// The run's pixels two at a time, a lone last one through blendBilinear.
template <Blend kBlend>
void blendRun(const uint8_t* top, const uint8_t* bottom, const ScaleColumns& columns, int32_t x0, int32_t x1,
              double fy, int64_t rowBytes, uint8_t* out) {
    int32_t x = x0;
#ifdef LUMENWICK_USE_SSE2
    const simd::F64x2 fyLanes = {fy, fy};
    for (; x + 1 < x1; x += 2) {
        const simd::F64x2 fxLanes = simd::load<simd::F64x2>(columns.fraction + x);
        const int64_t p = columns.offset[x];
        const int64_t q = columns.offset[x + 1];
        if (p + 8 <= rowBytes && q + 8 <= rowBytes) {
            blendTwoPixels<kBlend, true>(top, bottom, p, q, fxLanes, fyLanes, out + 3 * x);
        } else {
            blendTwoPixels<kBlend, false>(top, bottom, p, q, fxLanes, fyLanes, out + 3 * x);
        }
    }
#else
    (void)rowBytes;
#endif
    for (; x < x1; ++x) {
        const int64_t i = columns.offset[x];
        blendBilinear(top + i, top + i + 3, bottom + i, bottom + i + 3, columns.fraction[x], fy, out + 3 * x);
    }
}

void warpScale(const DibImage& source, DibImage& destination, double m0, double m4, int32_t sw, int32_t sh,
               int32_t dw, int32_t dh) {
    ScaleColumns columns;
    buildColumns(columns, m0, sw, dw);
    const int64_t rowBytes = 3 * static_cast<int64_t>(sw);
    // Rows are stored bottom-up: from the last row up the source and the
    // destination are read and written at rising addresses, which the
    // processor streams in ahead of use (a camera frame is rarely in cache).
    for (int32_t y = dh - 1; y >= 0; --y) {
        int32_t iy = 0;
        double fy = 0.0;
        if (!neighbourhoodIndex(m4 * y, sh, iy, fy)) {
            continue;
        }
        const uint8_t* top = source.row(iy);
        const uint8_t* bottom = source.row(iy + 1);
        uint8_t* out = destination.row(y);
        for (int32_t run = 0; run < columns.runCount; ++run) {
            const int32_t x0 = columns.runStart[run];
            const int32_t x1 = columns.runEnd[run];
            if (!columns.allFractionsZero) {
                if (fy == 0.0) {
                    blendRun<Blend::horizontal>(top, bottom, columns, x0, x1, fy, rowBytes, out);
                } else {
                    blendRun<Blend::general>(top, bottom, columns, x0, x1, fy, rowBytes, out);
                }
            } else if (fy == 0.0) {
                copyRunStepped(top, columns, x0, x1, out);
            } else {
                blendRun<Blend::vertical>(top, bottom, columns, x0, x1, fy, rowBytes, out);
            }
        }
    }
}

void warpGeneral(const DibImage& source, DibImage& destination, const WarpMatrix& matrix, int32_t sw, int32_t sh,
                 int32_t dw, int32_t dh) {
    const double* m = matrix.m;
    for (int32_t y = 0; y < dh; ++y) {
        uint8_t* out = destination.row(y);
        for (int32_t x = 0; x < dw; ++x, out += 3) {
            const double w = m[6] * x + m[7] * y + m[8];
            const double sx = (m[0] * x + m[1] * y + m[2]) / w;
            const double sy = (m[3] * x + m[4] * y + m[5]) / w;
            int32_t ix = 0;
            int32_t iy = 0;
            double fx = 0.0;
            double fy = 0.0;
            if (!neighbourhoodIndex(sx, sw, ix, fx) || !neighbourhoodIndex(sy, sh, iy, fy)) {
                continue;
            }
            const uint8_t* top = source.row(iy) + 3 * ix;
            const uint8_t* bottom = source.row(iy + 1) + 3 * ix;
            blendBilinear(top, top + 3, bottom, bottom + 3, fx, fy, out);
        }
    }
}

}  // namespace

void blendBilinear(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, double fx,
                   double fy, uint8_t* out) {
    for (int ch = 0; ch < 3; ++ch) {
        out[ch] = blendChannel(a[ch], b[ch], c[ch], d[ch], fx, fy);
    }
}

void warpImage(const DibImage& source, DibImage& destination, const WarpMatrix& matrix) {
    if (source.imageSize() <= 0 || destination.imageSize() <= 0) {
        return;
    }
    // Shaped but without blocks (a refused header or a failed allocation):
    // there are no rows to read or write.
    if (!source.hasRows() || !destination.hasRows()) {
        return;
    }
    const int32_t sw = source.width();
    const int32_t sh = source.height();
    const int32_t dw = destination.width();
    const int32_t dh = destination.height();
    if (isScaleMatrix(matrix) && dw <= kScaleTableWidth) {
        warpScale(source, destination, matrix.m[0], matrix.m[4], sw, sh, dw, dh);
    } else {
        warpGeneral(source, destination, matrix, sw, sh, dw, dh);
    }
}

void resizeImage(const DibImage& source, DibImage& destination, int32_t width, int32_t height) {
    // A source without rows (refused header, failed allocation) has nothing
    // to give; like an empty one it leaves the destination as it was.
    if (source.imageSize() <= 0 || !source.hasRows()) {
        return;
    }
    // Nothing to produce; the destination stays as it was.
    if (width <= 0 || height <= 0) {
        return;
    }
    if (source.width() == width && source.height() == height) {
        destination.copyFrom(source);
        return;
    }
    if (destination.width() != width || destination.height() != height || destination.imageSize() == 0) {
        destination.create(width, height);
    }
    WarpMatrix matrix{};
    matrix.m[0] = image_detail::resizeFactor(source.width(), width);
    matrix.m[4] = image_detail::resizeFactor(source.height(), height);
    matrix.m[8] = 1.0;
    warpImage(source, destination, matrix);
}
