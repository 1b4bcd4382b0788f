#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "audio/spectrum_bars.h"
#include "image/dib_image.h"
#include "tests/support/image_bytes.h"
#include "tests/support/test_tone.h"

namespace {

constexpr int kHistory = 8192;
constexpr int kNewest = 6144;
constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;

// Large enough to want the heap; one analyser per test.
std::unique_ptr<SpectrumBars> preparedBars() {
    auto bars = std::make_unique<SpectrumBars>();
    bars->workArea[0] = 12345;  // stale: preparation must clear it
    for (int32_t& level : bars->levels) {
        level = 77;
    }
    spectrumPrepare(*bars);
    spectrumResetLevels(*bars);
    return bars;
}

struct Mask {
    DibImage image;
    Mask() {
        EXPECT_EQ(image.create(kWidth, kHeight), 0);
        image.clear();
    }
    uint8_t red(int32_t x, int32_t y) const { return image.row(y)[3 * x + 2]; }
};

// A tone of the given amplitude and frequency in the analysed block, rounded
// to the nearest sample value; the older samples are left as given.
void putTone(std::vector<int16_t>& history, double amplitude, double hertz) {
    for (int n = 0; n < 2048; ++n) {
        history[static_cast<size_t>(kNewest + n)] = toneSample(amplitude, hertz, n);
    }
}

double midBandHertz(int band) { return (64 * band + 32) * 22050.0 / 4096; }

// Lit rows of band j's bar, checked over all eight of its columns.
int32_t litRows(const Mask& mask, int band) {
    int32_t lit = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
        const uint8_t v = mask.red(10 * band + 2, y);
        for (int32_t x = 10 * band + 2; x < 10 * band + 10; ++x) {
            EXPECT_EQ(mask.red(x, y), v) << "band " << band << " row " << y << " column " << x;
        }
        if (v == 255) {
            ++lit;
        } else {
            EXPECT_EQ(v, 0) << "band " << band << " row " << y;
        }
    }
    return lit;
}

TEST(SpectrumLevel, PeaksBecomeHeights) {
    struct Case {
        double peak;
        int32_t level;
    };
    const double firstLit = std::pow(10.0, 1.0 / 96);  // L1 = 1
    const double full = std::pow(10.0, 5.0 / 3);      // L1 = 160
    const Case cases[] = {
        {0.0, 0},
        {0.5, 0},  // L1 = -28, L2 = -42: clamped
        {0.9, 0},
        {1.0, 0},
        {firstLit * (1 - 1e-9), 0},
        {firstLit * (1 + 1e-9), 1},
        {1.0243, 1},
        {2.0, 42},  // one truncation of 72 log10(4) would give 43
        {10.0, 144},
        {full * (1 - 1e-9), 238},  // L1 = 159
        {full * (1 + 1e-9), 240},
        {46.415, 238},
        {46.416, 240},
        {1000.0, 240},
        {2048.0, 240},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spectrumLevel(c.peak), c.level) << "peak " << c.peak;
    }
}

TEST(SpectrumLevel, RisesWithThePeakAndNeverGives239) {
    int32_t previous = 0;
    for (double peak = 1e-3; peak < 4096; peak *= 1.0001) {
        const int32_t level = spectrumLevel(peak);
        EXPECT_GE(level, previous) << "peak " << peak;
        EXPECT_NE(level, 239) << "peak " << peak;
        EXPECT_LE(level, 240) << "peak " << peak;
        previous = level;
    }
}

TEST(SpectrumFallOff, DropsByFiveUnlessTheNewValueIsHigher) {
    struct Case {
        int32_t old;
        int32_t fresh;
        int32_t shown;
    };
    const Case cases[] = {
        {100, 98, 95}, {100, 100, 95}, {100, 101, 101}, {100, 96, 95}, {3, 0, 0},  {5, 0, 0},
        {0, 0, 0},     {0, 1, 1},      {240, 240, 235}, {235, 240, 240}, {7, 3, 2}, {10, 240, 240},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spectrumFallOff(c.old, c.fresh), c.shown) << "old " << c.old << ", new " << c.fresh;
    }
}

TEST(SpectrumDrawBars, LevelsLightRowsFromTheBottomAndNeverRowZero) {
    struct Case {
        int32_t level;
        int32_t firstLitRow;  // kHeight: nothing lit
    };
    const Case cases[] = {{0, 240}, {1, 239}, {2, 238}, {33, 207}, {144, 96}, {238, 2}, {239, 1}, {240, 1}};
    for (const Case& c : cases) {
        for (int band : {0, 13, 31}) {
            Mask mask;
            int32_t levels[kBandCount] = {};
            for (int j = 0; j < kBandCount; ++j) {
                levels[j] = (j * 53) % 241;  // neighbours at other heights
            }
            levels[band] = c.level;
            spectrumDrawBars(mask.image, levels);
            EXPECT_EQ(litRows(mask, band), kHeight - c.firstLitRow) << "level " << c.level << " band " << band;
            for (int32_t y = 0; y < kHeight; ++y) {
                EXPECT_EQ(mask.red(10 * band + 5, y), y >= c.firstLitRow ? 255 : 0)
                    << "level " << c.level << " band " << band << " row " << y;
            }
        }
    }
}

TEST(SpectrumDrawBars, GapColumnsAndRowZeroStayDarkAtFullHeight) {
    Mask mask;
    int32_t levels[kBandCount];
    for (int32_t& level : levels) {
        level = 240;
    }
    spectrumDrawBars(mask.image, levels);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const bool gap = x % 10 < 2;
            EXPECT_EQ(mask.red(x, y), (gap || y == 0) ? 0 : 255) << "column " << x << " row " << y;
        }
    }
}

// Whatever the mask held before, afterwards the bar columns show exactly the
// levels and no other byte has changed.
TEST(SpectrumDrawBars, RewritesOnlyTheRedByteOfBarColumns) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        Mask mask;
        std::mt19937 engine(seed);
        uint8_t* pixels = mask.image.pixels();
        for (int32_t i = 0; i < mask.image.imageSize(); ++i) {
            pixels[i] = static_cast<uint8_t>(engine());
        }
        const std::vector<uint8_t> before(pixels, pixels + mask.image.imageSize());
        int32_t levels[kBandCount];
        for (int32_t& level : levels) {
            level = static_cast<int32_t>(engine() % 241);
        }
        spectrumDrawBars(mask.image, levels);
        for (int32_t y = 0; y < kHeight; ++y) {
            const uint8_t* row = mask.image.row(y);
            const size_t offset = static_cast<size_t>(row - pixels);
            for (int32_t b = 0; b < 3 * kWidth; ++b) {
                const int32_t x = b / 3;
                const int band = x / 10;
                if (b % 3 == 2 && x % 10 >= 2) {
                    const bool lit = y >= 1 && y >= kHeight - levels[band];
                    EXPECT_EQ(row[b], lit ? 255 : 0) << "seed " << seed << " row " << y << " column " << x;
                } else {
                    EXPECT_EQ(row[b], before[offset + static_cast<size_t>(b)])
                        << "seed " << seed << " row " << y << " byte " << b;
                }
            }
        }
    }
}

// A bar that differs from its level in a single byte is found and repaired.
TEST(SpectrumDrawBars, RepairsASingleChangedByte) {
    struct Case {
        int band;
        int32_t column;  // within the bar, 0..7
        int32_t row;
    };
    const Case cases[] = {{0, 0, 239}, {0, 7, 100}, {1, 0, 5}, {13, 3, 120}, {30, 7, 239}, {31, 0, 1}, {31, 7, 0},
                          {31, 7, 238}, {16, 1, 200}, {16, 6, 42}};
    int32_t levels[kBandCount];
    for (int j = 0; j < kBandCount; ++j) {
        levels[j] = (j * 71) % 241;
    }
    for (const Case& c : cases) {
        Mask mask;
        spectrumDrawBars(mask.image, levels);
        uint8_t& red = mask.image.row(c.row)[3 * (10 * c.band + 2 + c.column) + 2];
        const uint8_t drawn = red;
        red = (drawn == 255) ? 0 : 255;
        spectrumDrawBars(mask.image, levels);
        EXPECT_EQ(red, drawn) << "band " << c.band << " column " << c.column << " row " << c.row;
    }
}

// Only a 320x240 mask is ever passed; anything smaller is clipped rather than
// written past, and a mask without rows is left alone.
TEST(SpectrumDrawBars, ClipsToASmallerMaskAndSkipsAnEmptyOne) {
    int32_t levels[kBandCount];
    for (int32_t& level : levels) {
        level = 240;
    }
    DibImage empty;
    spectrumDrawBars(empty, levels);
    EXPECT_FALSE(empty.hasRows());

    DibImage small;
    ASSERT_EQ(small.create(15, 10), 0);
    small.clear();
    spectrumDrawBars(small, levels);
    for (int32_t y = 0; y < 10; ++y) {
        for (int32_t x = 0; x < 15; ++x) {
            const bool lit = y >= 1 && x % 10 >= 2;
            EXPECT_EQ(small.row(y)[3 * x + 2], lit ? 255 : 0) << "column " << x << " row " << y;
            EXPECT_EQ(small.row(y)[3 * x], 0) << "column " << x << " row " << y;
            EXPECT_EQ(small.row(y)[3 * x + 1], 0) << "column " << x << " row " << y;
        }
    }
}

TEST(SpectrumPrepare, ClearsTheTablesAndLevels) {
    auto bars = preparedBars();
    EXPECT_EQ(bars->workArea[0], 0);
    for (int32_t level : bars->levels) {
        EXPECT_EQ(level, 0);
    }
    // A quarter period from 0 up to just below 1.
    EXPECT_EQ(bars->sineTable[0], 0.0);
    EXPECT_LT(bars->sineTable[4095], 1.0);
    EXPECT_GT(bars->sineTable[4095], 0.9999999);
    EXPECT_DOUBLE_EQ(bars->sineTable[2048], std::sqrt(0.5));
}

TEST(SpectrumUpdate, SilenceFallsByFivePerUpdateToZero) {
    auto bars = preparedBars();
    const int32_t start[] = {12, 5, 0, 240, 3, 100};
    for (int j = 0; j < kBandCount; ++j) {
        bars->levels[j] = start[j % 6];
    }
    Mask mask;
    const std::vector<int16_t> history(kHistory, 0);
    for (int update = 1; update <= 50; ++update) {
        spectrumUpdate(*bars, history.data(), mask.image);
        for (int j = 0; j < kBandCount; ++j) {
            const int32_t want = std::max(start[j % 6] - 5 * update, 0);
            ASSERT_EQ(bars->levels[j], want) << "band " << j << " update " << update;
            ASSERT_EQ(litRows(mask, j), std::min(want, 239)) << "band " << j << " update " << update;
        }
    }
}

TEST(SpectrumUpdate, AConstantBlockLightsNothing) {
    for (int16_t value : {int16_t{1}, int16_t{-1}, int16_t{100}, int16_t{12345}, int16_t{32767}, int16_t{-32768}}) {
        auto bars = preparedBars();
        Mask mask;
        std::vector<int16_t> history(kHistory, value);
        // Loud older samples must not matter: only the newest 2048 are read.
        std::mt19937 engine(value);
        for (int i = 0; i < kNewest; ++i) {
            history[static_cast<size_t>(i)] = static_cast<int16_t>(engine());
        }
        spectrumUpdate(*bars, history.data(), mask.image);
        for (int j = 0; j < kBandCount; ++j) {
            EXPECT_EQ(bars->levels[j], 0) << "value " << value << " band " << j;
        }
    }
}

TEST(SpectrumUpdate, A1000HzToneOfAmplitude100LightsBandTwoAt33) {
    auto bars = preparedBars();
    Mask mask;
    std::vector<int16_t> history(kHistory, 0);
    putTone(history, 100, 1000);
    spectrumUpdate(*bars, history.data(), mask.image);
    for (int j = 0; j < kBandCount; ++j) {
        EXPECT_EQ(bars->levels[j], j == 2 ? 33 : 0) << "band " << j;
        EXPECT_EQ(litRows(mask, j), j == 2 ? 33 : 0) << "band " << j;
    }
}

TEST(SpectrumUpdate, AToneLightsTheBandThatHoldsItsFrequency) {
    for (int band : {0, 1, 7, 16, 30, 31}) {
        auto bars = preparedBars();
        Mask mask;
        std::vector<int16_t> history(kHistory, 0);
        putTone(history, 1000, midBandHertz(band));
        spectrumUpdate(*bars, history.data(), mask.image);
        for (int j = 0; j < kBandCount; ++j) {
            if (j == band) {
                EXPECT_GT(bars->levels[j], 100) << "tone in band " << band;
            } else {
                EXPECT_EQ(bars->levels[j], 0) << "tone in band " << band << ", band " << j;
            }
        }
    }
}

// The buffer left behind holds the coefficients of the windowed, scaled
// block, with the two lowest entries cleared: checked against the closed
// form of the window, which an off-by-one table index would miss.
TEST(SpectrumUpdate, TransformsTheSineWindowedBlock) {
    auto bars = preparedBars();
    Mask mask;
    std::vector<int16_t> history(kHistory);
    std::mt19937 engine(99);
    for (int16_t& s : history) {
        s = static_cast<int16_t>(engine());
    }
    spectrumUpdate(*bars, history.data(), mask.image);
    const long double pi = std::numbers::pi_v<long double>;
    std::vector<long double> x(2048);
    for (int n = 0; n < 2048; ++n) {
        const int phase = n < 1024 ? n : 2047 - n;
        x[static_cast<size_t>(n)] =
            history[static_cast<size_t>(kNewest + n)] * std::sin(pi * phase / 2048) / 32768;
    }
    EXPECT_EQ(bars->transformBuffer[0], 0.0);
    EXPECT_EQ(bars->transformBuffer[1], 0.0);
    double worst = 0.0;
    for (int k = 2; k < 2048; ++k) {
        long double sum = 0.0L;
        for (int n = 0; n < 2048; ++n) {
            const int r = ((2 * n + 1) * k) % 8192;
            sum += x[static_cast<size_t>(n)] * std::sin(pi * r / 4096);
        }
        worst = std::max(worst, static_cast<double>(std::fabs(sum - bars->transformBuffer[k])));
    }
    EXPECT_LT(worst, 1e-12);
}

// A sine-transform line in the block comes out of the window as a peak at
// its own coefficient and a third of it two coefficients to either side; the
// bar it lights is as high wherever in its band the coefficient falls, the
// first and the last included.
TEST(SpectrumUpdate, EveryCoefficientOfABandCounts) {
    auto lineLevels = [](int k0) {
        auto bars = preparedBars();
        Mask mask;
        std::vector<int16_t> history(kHistory, 0);
        for (int n = 0; n < 2048; ++n) {
            history[static_cast<size_t>(kNewest + n)] =
                static_cast<int16_t>(std::lround(1000 * std::sin(std::numbers::pi * (n + 0.5) * k0 / 2048)));
        }
        spectrumUpdate(*bars, history.data(), mask.image);
        return std::vector<int32_t>(bars->levels, bars->levels + kBandCount);
    };
    const int32_t height = lineLevels(1000)[1000 / 64];
    ASSERT_GT(height, 0);
    for (int k0 : {33, 62, 63, 64, 65, 127, 128, 1000, 1983, 1984, 2040}) {
        const std::vector<int32_t> levels = lineLevels(k0);
        for (int j = 0; j < kBandCount; ++j) {
            if (j == k0 / 64) {
                EXPECT_EQ(levels[static_cast<size_t>(j)], height) << "line at " << k0;
            } else if (j != (k0 - 2) / 64 && j != (k0 + 2) / 64) {
                EXPECT_EQ(levels[static_cast<size_t>(j)], 0) << "line at " << k0 << ", band " << j;
            }
        }
    }
}

TEST(SpectrumUpdate, AFullScaleToneAlternatesBetween240And235) {
    auto bars = preparedBars();
    Mask mask;
    std::vector<int16_t> history(kHistory, 0);
    putTone(history, 30000, midBandHertz(9));
    const int32_t expected[] = {240, 235, 240, 235, 240, 235};
    for (int32_t want : expected) {
        spectrumUpdate(*bars, history.data(), mask.image);
        EXPECT_EQ(bars->levels[9], want);
        EXPECT_EQ(litRows(mask, 9), std::min(want, 239));
    }
}

TEST(SpectrumUpdate, BarsFallAfterTheToneStops) {
    auto bars = preparedBars();
    Mask mask;
    std::vector<int16_t> history(kHistory, 0);
    putTone(history, 100, 1000);
    spectrumUpdate(*bars, history.data(), mask.image);
    ASSERT_EQ(bars->levels[2], 33);
    const std::vector<int16_t> silence(kHistory, 0);
    const int32_t expected[] = {28, 23, 18, 13, 8, 3, 0, 0};
    for (int32_t want : expected) {
        spectrumUpdate(*bars, silence.data(), mask.image);
        EXPECT_EQ(bars->levels[2], want);
        EXPECT_EQ(litRows(mask, 2), want);
    }
}

// A history that slides one 1024-sample buffer per update: a tone that
// glides and swells over noise, with a silent stretch, so that bars rise,
// hold, fall and rest at zero from one update to the next.
std::vector<int16_t> slidingSignal(int updates, uint32_t seed) {
    std::vector<int16_t> signal(kHistory + 1024 * static_cast<size_t>(updates));
    std::mt19937 engine(seed);
    double phase = 0.0;
    for (size_t i = 0; i < signal.size(); ++i) {
        const double t = static_cast<double>(i) / 22050;
        const double hertz = 300 + 4000 * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 0.9 * t));
        // Silent long enough for the tallest bar to fall to zero and rest.
        const bool silent = i >= kHistory + 1024 * 100 && i < kHistory + 1024 * 170;
        const double loud = silent ? 0.0 : 5000 * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 1.7 * t));
        phase += 2 * std::numbers::pi * hertz / 22050;
        const int noise = loud == 0.0 ? 0 : static_cast<int>(engine() % 256) - 128;
        signal[i] = static_cast<int16_t>(std::lround(loud * std::sin(phase)) + noise);
    }
    return signal;
}

// Rows a band's bar shows lit for its level: row 0 never.
int32_t shownRows(int32_t level) { return std::min(level, kHeight - 1); }

// The mask `start` with the bars of `levels` drawn whole over it.
std::vector<uint8_t> drawnWhole(const std::vector<uint8_t>& start, const int32_t* levels) {
    DibImage whole;
    EXPECT_EQ(whole.create(kWidth, kHeight), 0);
    std::copy(start.begin(), start.end(), whole.pixels());
    spectrumDrawBars(whole, levels);
    return blockOf(whole);
}

void scribble(DibImage& image, uint32_t seed) {
    std::mt19937 engine(seed);
    for (int32_t i = 0; i < image.imageSize(); ++i) {
        image.pixels()[i] = static_cast<uint8_t>(engine());
    }
}

// Updates after the first store only the bars that moved, yet after every
// one the mask is byte for byte what drawing all of it from the same levels
// leaves; each reports how many bars moved.
TEST(SpectrumUpdate, StoresOnlyTheMovedBarsWithTheWholeDrawsResult) {
    constexpr int kUpdates = 200;
    for (uint32_t seed : {5u, 6u}) {
        auto bars = preparedBars();
        Mask mask;
        scribble(mask.image, seed);
        const std::vector<uint8_t> start = blockOf(mask.image);
        const std::vector<int16_t> signal = slidingSignal(kUpdates, seed);
        int32_t shown[kBandCount] = {};
        int still = 0;
        int some = 0;
        for (int update = 0; update < kUpdates; ++update) {
            const int moved = spectrumUpdate(*bars, signal.data() + 1024 * static_cast<size_t>(update), mask.image);
            ASSERT_EQ(blockOf(mask.image), drawnWhole(start, bars->levels)) << "seed " << seed << " update " << update;
            int changed = 0;
            for (int j = 0; j < kBandCount; ++j) {
                changed += shownRows(bars->levels[j]) != shown[j] ? 1 : 0;
                shown[j] = shownRows(bars->levels[j]);
            }
            EXPECT_EQ(moved, update == 0 ? kBandCount : changed) << "seed " << seed << " update " << update;
            still += moved == 0 ? 1 : 0;
            some += update > 0 && moved > 0 && moved < kBandCount ? 1 : 0;
        }
        // The run went through both kinds of update.
        EXPECT_GT(still, 0) << "seed " << seed;
        EXPECT_GT(some, kUpdates / 4) << "seed " << seed;
    }
}

// The update trusts a mask only as the last update left it: a different
// block, or a reset after something else wrote the mask, is drawn whole.
TEST(SpectrumUpdate, DrawsWholeIntoAnotherMaskOrAfterAReset) {
    enum class Then { AnotherMask, ResetAfterWriting, SmallerMaskBetween };
    for (Then then : {Then::AnotherMask, Then::ResetAfterWriting, Then::SmallerMaskBetween}) {
        auto bars = preparedBars();
        std::vector<int16_t> history(kHistory, 0);
        putTone(history, 3000, midBandHertz(4));
        Mask first;
        spectrumUpdate(*bars, history.data(), first.image);
        ASSERT_GT(bars->levels[4], 0);
        Mask other;
        Mask* next = &first;
        if (then == Then::AnotherMask) {
            next = &other;
        } else if (then == Then::SmallerMaskBetween) {
            DibImage small;
            ASSERT_EQ(small.create(15, 10), 0);
            spectrumUpdate(*bars, history.data(), small);
        } else {
            spectrumResetLevels(*bars);
        }
        scribble(next->image, 9);
        const std::vector<uint8_t> start = blockOf(next->image);
        EXPECT_EQ(spectrumUpdate(*bars, history.data(), next->image), kBandCount) << static_cast<int>(then);
        EXPECT_EQ(blockOf(next->image), drawnWhole(start, bars->levels)) << static_cast<int>(then);
    }
}

}  // namespace
