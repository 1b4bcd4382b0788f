#include "audio/spectrum_bars.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>

#include "audio/portable_trig.h"
#include "audio/sine_transform.h"
#include "image/dib_image.h"
#include "image/picture_size.h"
#include "image/row_stride.h"
#include "simd/lanes.h"

namespace {

constexpr int kSineEntries = 4096;
constexpr int kHistoryStart = 8192 - kTransformSize;
constexpr int kBandWidth = kTransformSize / kBandCount;
constexpr int32_t kMaxLevel = kPictureHeight;  // a bar at its highest fills the column
constexpr int32_t kFallOff = 5;
constexpr int32_t kRows = kPictureHeight;
constexpr int32_t kRowBytes = static_cast<int32_t>(rowStride(kPictureWidth));
constexpr int32_t kBarColumns = kPictureWidth;
constexpr int32_t kSlotColumns = 10;
constexpr int32_t kGapColumns = 2;

}  // namespace

void spectrumPrepare(SpectrumBars& bars) {
    bars.workArea[0] = 0;
    bars.drawnInto = nullptr;
    const double step = std::numbers::pi / 8192;
    for (int i = 0; i < kSineEntries; ++i) {
        bars.sineTable[i] = portableSine(i * step);
    }
}

void spectrumResetLevels(SpectrumBars& bars) {
    std::fill(std::begin(bars.levels), std::end(bars.levels), 0);
    bars.drawnInto = nullptr;
}

int32_t spectrumLevel(double peak) {
    int32_t raw = 0;
    if (peak > 0) {
        raw = static_cast<int32_t>(48 * std::log10(peak * peak));
    }
    // A second truncation of its own: raw is already whole when it is scaled.
    int32_t level = static_cast<int32_t>(1.5 * raw);
    if (level > kMaxLevel) {
        level = kMaxLevel;
    } else if (level < 0) {
        level = 0;
    }
    return level;
}

int32_t spectrumFallOff(int32_t old, int32_t fresh) {
    const int32_t level = (fresh <= old) ? old - kFallOff : fresh;
    return level < 0 ? 0 : level;
}

namespace {

// Sixteen bytes of a mask row; byte operations only, so every compiler and
// target gives the same result.
using Chunk = simd::U8x16;

// A bar's eight red bytes lie within the 24 bytes from its first column's
// blue byte: offsets 2, 5, ..., 23, covered by two overlapping chunks at 0 and 8.
constexpr int32_t kBarSpan = 3 * (kSlotColumns - kGapColumns);
constexpr Chunk kRedLow = {0, 0, 0xff, 0, 0, 0xff, 0, 0, 0xff, 0, 0, 0xff, 0, 0, 0xff, 0};
constexpr Chunk kRedHigh = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0, 0, 0xff, 0, 0, 0xff};

Chunk loadChunk(const uint8_t* p) { return simd::load<Chunk>(p); }

bool anySet(Chunk c) {
    uint64_t halves[2];
    std::memcpy(halves, &c, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

void writeBar(uint8_t* bar, uint8_t value) {
    for (int32_t i = 2; i < kBarSpan; i += 3) {
        bar[i] = value;
    }
}

// The bar bytes of one row differ from `want` (all 0 or all 0xff).
bool barDiffers(const uint8_t* bar, Chunk want) {
    return anySet(((loadChunk(bar) ^ want) & kRedLow) | ((loadChunk(bar + 8) ^ want) & kRedHigh));
}

// Any mask that is not the full 320x240 only clips the bars.
void drawBarsClipped(DibImage& mask, const int32_t* firstLit) {
    const int32_t rows = std::min(kRows, mask.height());
    const int32_t rowBytes = std::min(kRowBytes, 3 * mask.width());
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* row = mask.row(y);
        for (int j = 0; j < kBandCount; ++j) {
            for (int32_t x = kSlotColumns * j + kGapColumns; x < kSlotColumns * (j + 1); ++x) {
                if (3 * x < rowBytes) {
                    row[3 * x + 2] = (y >= firstLit[j]) ? 255 : 0;
                }
            }
        }
    }
}

struct BarRows {
    int32_t firstLit[kBandCount];
    int order[kBandCount];  // bands by first lit row
};

// Stores the bars of a row that differ from what the row should show.
void fixRow(uint8_t* bars, const uint8_t* want) {
    for (int j = 0; j < kBandCount; ++j) {
        uint8_t* bar = bars + 3 * kSlotColumns * j;
        const Chunk w = Chunk{} + want[j];
        if (barDiffers(bar, w)) {
            writeBar(bar, want[j]);
        }
    }
}

// Each row top to bottom, compared with what it should show through `Check`
// and fixed where it differs.
template <class Check>
LUMENWICK_LANES void drawRowsWith(DibImage& mask, const BarRows& rows) {
    typename Check::Want want[kBandCount] = {};
    uint8_t wantBytes[kBandCount] = {};
    int next = 0;
    for (int32_t y = 0; y < kRows; ++y) {
        while (next < kBandCount && rows.firstLit[rows.order[next]] == y) {
            want[rows.order[next]] = ~typename Check::Want{};
            wantBytes[rows.order[next]] = 0xff;
            ++next;
        }
        uint8_t* bars = mask.row(y) + 3 * kGapColumns;
        if (Check::rowDiffers(bars, want)) {
            fixRow(bars, wantBytes);
        }
    }
}

// Every bar of a row through its two chunks.
struct ChunkCheck {
    using Want = Chunk;
    static bool rowDiffers(const uint8_t* bars, const Want* want) {
        Chunk differs = {};
        for (int j = 0; j < kBandCount; ++j) {
            const uint8_t* bar = bars + 3 * kSlotColumns * j;
            differs |= ((loadChunk(bar) ^ want[j]) & kRedLow) | ((loadChunk(bar + 8) ^ want[j]) & kRedHigh);
        }
        return anySet(differs);
    }
};

void drawRowsNarrow(DibImage& mask, const BarRows& rows) { drawRowsWith<ChunkCheck>(mask, rows); }

#ifdef LUMENWICK_USE_AVX

// The same check 32 bytes at a time where the processor has 256-bit
// registers: one load covers a whole bar. The first bar's window starts at
// its own first column so as not to reach before the row; every other window
// ends with its bar, so none reaches past the row.
using WideChunk = simd::U64x4;

// The red bytes at window offsets 2, 5, ..., 23 and at 10, 13, ..., 31, as
// x86's little-endian words.
constexpr uint64_t kByte = 0xff;
constexpr WideChunk kRedFirst = {kByte << 16 | kByte << 40, kByte | kByte << 24 | kByte << 48,
                                 kByte << 8 | kByte << 32 | kByte << 56, 0};
constexpr WideChunk kRedLater = {0, kByte << 16 | kByte << 40, kByte | kByte << 24 | kByte << 48,
                                 kByte << 8 | kByte << 32 | kByte << 56};

struct WindowCheck {
    using Want = WideChunk;
    LUMENWICK_TARGET_AVX static bool rowDiffers(const uint8_t* bars, const Want* want) {
        WideChunk differs = (simd::load<WideChunk>(bars) ^ want[0]) & kRedFirst;
        for (int j = 1; j < kBandCount; ++j) {
            differs |= (simd::load<WideChunk>(bars + 3 * kSlotColumns * j - 8) ^ want[j]) & kRedLater;
        }
        return (differs[0] | differs[1] | differs[2] | differs[3]) != 0;
    }
};

LUMENWICK_TARGET_AVX void drawRowsWide(DibImage& mask, const BarRows& rows) { drawRowsWith<WindowCheck>(mask, rows); }
#endif

}  // namespace

namespace {

// Band j is lit from row firstLit[j] down to the bottom; row 0 never.
void firstLitRows(const int32_t* levels, int32_t* firstLit) {
    for (int j = 0; j < kBandCount; ++j) {
        firstLit[j] = std::clamp(kRows - levels[j], 1, kRows);
    }
}

bool wholeMask(const DibImage& mask) { return mask.height() >= kRows && mask.width() >= kBarColumns; }

// Over a mask that shows `drawn`, stores only the rows between each bar's
// old and new top: what drawing the whole mask would leave, without reading it.
int drawMovedBars(DibImage& mask, int32_t* drawn, const int32_t* firstLit) {
    int moved = 0;
    for (int j = 0; j < kBandCount; ++j) {
        if (drawn[j] == firstLit[j]) {
            continue;
        }
        const uint8_t value = firstLit[j] < drawn[j] ? 0xff : 0;
        const int32_t from = std::min(drawn[j], firstLit[j]);
        const int32_t to = std::max(drawn[j], firstLit[j]);
        const int32_t offset = 3 * (kSlotColumns * j + kGapColumns);
        for (int32_t y = from; y < to; ++y) {
            writeBar(mask.row(y) + offset, value);
        }
        drawn[j] = firstLit[j];
        ++moved;
    }
    return moved;
}

}  // namespace

void spectrumDrawBars(DibImage& mask, const int32_t* levels) {
    if (!mask.hasRows()) {
        return;
    }
    int32_t firstLit[kBandCount];
    firstLitRows(levels, firstLit);
    if (!wholeMask(mask)) {
        drawBarsClipped(mask, firstLit);
        return;
    }
    // Every bar byte ends up right whatever the mask held, but a bar's bytes
    // in a row are stored only where they differ: the bars move little from
    // one update to the next, and reading a row is far cheaper than storing
    // it bytewise. Rows go top to bottom, so a band turns lit once, at its
    // first lit row; the bands are visited in that order.
    BarRows rows{};
    for (int j = 0; j < kBandCount; ++j) {
        int i = j;
        while (i > 0 && firstLit[rows.order[i - 1]] > firstLit[j]) {
            rows.order[i] = rows.order[i - 1];
            --i;
        }
        rows.order[i] = j;
        rows.firstLit[j] = firstLit[j];
    }
#ifdef LUMENWICK_USE_AVX
    if (simd::cpuHas(simd::InstructionSet::avx)) {
        drawRowsWide(mask, rows);
        return;
    }
#endif
    drawRowsNarrow(mask, rows);
}

namespace {

// Two doubles side by side: each lane does what scalar code would, in the
// same order, so the bits are those of the one-at-a-time form.
using Doubles = simd::F64x2;
using DoubleBits = simd::U64x2;

Doubles loadDoubles(const double* p) { return simd::load<Doubles>(p); }

void storeDoubles(double* p, Doubles v) { simd::store(p, v); }

// The largest |C[k]| of a band, as "if p < |C[k]| then p = |C[k]|" in
// increasing k would leave it: with two running maxima, one per lane.
double bandPeak(const double* c) {
    const DoubleBits magnitude = {0x7fffffffffffffffull, 0x7fffffffffffffffull};
    Doubles peak = {0.0, 0.0};
    for (int k = 0; k < kBandWidth; k += 2) {
        const Doubles v = (Doubles)((DoubleBits)loadDoubles(c + k) & magnitude);
        peak = (peak < v) ? v : peak;
    }
    return (peak[0] < peak[1]) ? peak[1] : peak[0];
}

}  // namespace

int spectrumUpdate(SpectrumBars& bars, const int16_t* history, DibImage& mask) {
    const int16_t* s = history + kHistoryStart;
    const double* t = bars.sineTable;
    double* x = bars.transformBuffer;
    const Doubles scale = {1.0 / 32768, 1.0 / 32768};
    // The window is symmetric; the second half runs down from entry 4092.
    for (int n = 0; n < kTransformSize / 2; n += 2) {
        const Doubles samples = {static_cast<double>(s[n]), static_cast<double>(s[n + 1])};
        storeDoubles(x + n, samples * Doubles{t[4 * n], t[4 * n + 4]} * scale);
    }
    for (int n = kTransformSize / 2; n < kTransformSize; n += 2) {
        const Doubles samples = {static_cast<double>(s[n]), static_cast<double>(s[n + 1])};
        const int m = kTransformSize - 1 - n;
        storeDoubles(x + n, samples * Doubles{t[4 * m], t[4 * m - 4]} * scale);
    }
    sineTransform(kTransformSize, -1, x, bars.workArea, bars.table);
    // Half the sample rate and the lowest sine term (which carries any
    // constant offset through the window) never reach a bar.
    x[0] = 0.0;
    x[1] = 0.0;
    for (int j = 0; j < kBandCount; ++j) {
        bars.levels[j] = spectrumFallOff(bars.levels[j], spectrumLevel(bandPeak(x + kBandWidth * j)));
    }
    if (mask.hasRows() && wholeMask(mask) && bars.drawnInto == mask.pixels()) {
        int32_t firstLit[kBandCount];
        firstLitRows(bars.levels, firstLit);
        return drawMovedBars(mask, bars.drawnFirstLit, firstLit);
    }
    spectrumDrawBars(mask, bars.levels);
    if (!mask.hasRows() || !wholeMask(mask)) {
        bars.drawnInto = nullptr;
        return kBandCount;
    }
    bars.drawnInto = mask.pixels();
    firstLitRows(bars.levels, bars.drawnFirstLit);
    return kBandCount;
}
