/*
 * Checks the bilinear blend, the resize and the matrix warp against hand-worked values and against
 * a plain per-pixel formula. Comparisons with the formula start two destinations from the same
 * bytes, run the library on one and referenceWarp on the other, and compare the blocks byte for
 * byte, so a pixel wrongly written shows as well as one wrongly computed. Where the set of
 * untouched pixels is itself the question, skippedPixels finds it from two opposite fills.
 * Generators have fixed seeds, so the order of draws within a test decides its data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "image/dib_image.h"
#include "image/resample.h"
#include "tests/support/image_bytes.h"
#include "tests/support/random_image.h"

namespace {

// The destination pixels a call left alone: run it over two destinations
// prefilled differently; written pixels agree, skipped ones keep the fill.
template <typename Call>
std::set<std::pair<int32_t, int32_t>> skippedPixels(int32_t width, int32_t height, Call call) {
    // The call has to give the same result both times and keep the size created here, because the
    // scan below walks width x height pixels in both images.
    DibImage a;
    DibImage b;
    EXPECT_EQ(a.create(width, height), 0);
    EXPECT_EQ(b.create(width, height), 0);
    fillBlock(a, 0x00);
    fillBlock(b, 0xFF);
    call(a);
    call(b);
    std::set<std::pair<int32_t, int32_t>> skipped;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The fills differ in every byte, so one unwritten byte is enough to count the whole
            // pixel as skipped.
            if (std::memcmp(a.row(y) + 3 * x, b.row(y) + 3 * x, 3) != 0) {
                skipped.insert({x, y});
            }
        }
    }
    return skipped;
}

// The pixels of a 320x240 resize that a random source of this size leaves alone.
std::set<std::pair<int32_t, int32_t>> skippedByResize(int32_t width, int32_t height, std::mt19937& random) {
    // One source serves both runs. The destinations already have the size asked for, so the resize
    // has no reason to reshape them and the fills survive wherever it does not write.
    DibImage source;
    EXPECT_TRUE(randomImage(source, width, height, random));
    return skippedPixels(320, 240, [&](DibImage& destination) { resizeImage(source, destination, 320, 240); });
}

// The mapping and sampling written out per pixel, straight from the
// formula, for comparing against whatever path the library takes.
void referenceWarp(const DibImage& source, DibImage& destination, const WarpMatrix& matrix) {
    const double* m = matrix.m;
    for (int32_t y = 0; y < destination.height(); ++y) {
        for (int32_t x = 0; x < destination.width(); ++x) {
            const double w = m[6] * x + m[7] * y + m[8];
            const double sx = (m[0] * x + m[1] * y + m[2]) / w;
            const double sy = (m[3] * x + m[4] * y + m[5]) / w;
            const double fsx = std::floor(sx);
            const double fsy = std::floor(sy);
            // The range test is negated so that a NaN coordinate, which fails every comparison, is
            // skipped too. It also has to come before the casts, since converting an out-of-range
            // double to int32_t is undefined. The + 1 asks for a right and a lower neighbour: with
            // 160 source columns stretched to 320, x = 318 gives sx = 159, and 159 + 1 is not
            // below 160.
            if (!(fsx >= 0 && fsx + 1 < source.width() && fsy >= 0 && fsy + 1 < source.height())) {
                continue;
            }
            const int32_t ix = static_cast<int32_t>(fsx);
            const int32_t iy = static_cast<int32_t>(fsy);
            const uint8_t* top = source.row(iy) + 3 * ix;
            const uint8_t* bottom = source.row(iy + 1) + 3 * ix;
            // After the floor both fractions lie in [0, 1); the four corners go in as top left,
            // top right, bottom left, bottom right.
            blendBilinear(top, top + 3, bottom, bottom + 3, sx - ix, sy - iy, destination.row(y) + 3 * x);
        }
    }
}

TEST(BlendBilinear, BlendsEachChannelAndTruncates) {
    struct Case {
        int a, b, c, d;
        double fx, fy;
        int expected;
    };
    // First case by hand: the top pair at fx 0.5 gives 50, the bottom pair 227.5, and 50 * 0.75 +
    // 227.5 * 0.25 = 94.375, cut to 94. The cases with four equal corners check that the weights
    // add up closely enough for 255 not to drop to 254.
    const Case cases[] = {
        {0, 100, 200, 255, 0.5, 0.25, 94},  // v = 94.375
        {0, 100, 200, 255, 0.0, 0.0, 0},    {37, 100, 200, 255, 0.0, 0.0, 37},
        {10, 11, 10, 11, 0.5, 0.0, 10},     // half-way goes down
        {0, 255, 0, 255, 0.5, 0.7, 127},    {77, 77, 77, 77, 0.3, 0.9, 77},
        {0, 0, 255, 255, 0.0, 0.5, 127},    {255, 255, 255, 255, 0.999, 0.999, 255},
        {0, 0, 0, 200, 0.5, 0.5, 50},       {200, 0, 0, 0, 0.5, 0.5, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.c << " " << c.d << " fx " << c.fx
                                        << " fy " << c.fy);
        // The same neighbourhood in every channel position, the others zero,
        // so a mixed-up channel shows.
        for (int ch = 0; ch < 3; ++ch) {
            uint8_t a[3] = {}, b[3] = {}, cc[3] = {}, d[3] = {};
            a[ch] = static_cast<uint8_t>(c.a);
            b[ch] = static_cast<uint8_t>(c.b);
            cc[ch] = static_cast<uint8_t>(c.c);
            d[ch] = static_cast<uint8_t>(c.d);
            // No case expects a 1, so a channel the blend fails to write is noticed even where the
            // expected byte is 0.
            uint8_t out[3] = {1, 1, 1};
            blendBilinear(a, b, cc, d, c.fx, c.fy, out);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(out[k], k == ch ? c.expected : 0) << "channel " << ch << " byte " << k;
            }
        }
    }
}

TEST(ResizeImage, SkipsExactlyThePixelsWithoutNeighbourhood) {
    struct Case {
        int32_t width, height;
        std::vector<int32_t> skippedColumns;
        std::vector<int32_t> skippedRows;
    };
    // The skipped lines follow from floor(step * i) + 1 having to stay below the source side. For
    // 176 columns the step is 0.55: x = 318 gives 174.9 and still has a neighbour at 175, while x
    // = 319 gives 175.45 and has none. For 640 columns the last sample is 638, so nothing is
    // skipped.
    const Case cases[] = {
        {640, 480, {}, {}},          {352, 288, {}, {}},           {1280, 720, {}, {}},
        {160, 120, {318, 319}, {238, 239}},                        {320, 480, {319}, {}},
        {176, 144, {319}, {239}},    {319, 239, {319}, {239}},     {1920, 1080, {}, {}},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const auto skipped = skippedByResize(c.width, c.height, random);
        std::set<std::pair<int32_t, int32_t>> expected;
        for (int32_t y = 0; y < 240; ++y) {
            for (int32_t x = 0; x < 320; ++x) {
                const bool column = std::find(c.skippedColumns.begin(), c.skippedColumns.end(), x) !=
                                    c.skippedColumns.end();
                const bool row =
                    std::find(c.skippedRows.begin(), c.skippedRows.end(), y) != c.skippedRows.end();
                // A pixel needs both neighbours, so one unusable coordinate rules it out: the
                // expected set is the union of the skipped columns and rows, not their crossing.
                if (column || row) {
                    expected.insert({x, y});
                }
            }
        }
        // The count gives a failure a readable number; the set comparison then catches equal
        // counts at different places.
        EXPECT_EQ(skipped.size(), expected.size());
        EXPECT_TRUE(skipped == expected);
    }
}

// A step of 2 on both sides makes every fraction 0, so the blend reduces to its top left pixel and
// the bytes must be exact copies. The last samples are column 638 and row 478, which still have
// neighbours, so every destination pixel can be compared. The destination starts without a size,
// so the resize has to shape it first.
TEST(ResizeImage, HalvingTakesEveryOtherSourcePixel) {
    std::mt19937 random(3);
    DibImage source;
    ASSERT_TRUE(randomImage(source, 640, 480, random));
    DibImage destination;
    resizeImage(source, destination, 320, 240);
    ASSERT_EQ(destination.width(), 320);
    ASSERT_EQ(destination.height(), 240);
    for (int32_t y = 0; y < 240; ++y) {
        for (int32_t x = 0; x < 320; ++x) {
            ASSERT_EQ(std::memcmp(destination.row(y) + 3 * x, source.row(2 * y) + 6 * x, 3), 0)
                << x << "," << y;
        }
    }
}

TEST(ResizeImage, MatchesThePerPixelFormulaOnRandomSizes) {
    // Covers the column-table path (narrow destinations) and the general
    // path (wider than the tables), against the formula written out.
    std::mt19937 random(11);
    std::uniform_int_distribution<int32_t> side(1, 700);
    std::uniform_int_distribution<int32_t> destinationSide(1, 400);
    for (int trial = 0; trial < 60; ++trial) {
        const int32_t sw = side(random);
        const int32_t sh = side(random);
        // Every tenth trial, the first included, is 2050 to 2449 columns wide but just 1 to 5 rows
        // high, which reaches the path for wide destinations without large images.
        const int32_t dw = trial % 10 == 0 ? 2049 + destinationSide(random) : destinationSide(random);
        const int32_t dh = trial % 10 == 0 ? 1 + destinationSide(random) % 5 : destinationSide(random);
        SCOPED_TRACE(testing::Message() << sw << "x" << sh << " -> " << dw << "x" << dh);
        DibImage source;
        ASSERT_TRUE(randomImage(source, sw, sh, random));
        DibImage ours;
        DibImage expected;
        // The destination gets its final size and random bytes before the copy is taken, so both
        // sides agree on what an untouched pixel looks like.
        ASSERT_TRUE(randomImage(ours, dw, dh, random));
        expected.copyFrom(ours);
        resizeImage(source, ours, dw, dh);
        WarpMatrix scale{};
        scale.m[0] = static_cast<double>(sw) / dw;
        scale.m[4] = static_cast<double>(sh) / dh;
        scale.m[8] = 1.0;
        // Equal sizes are copied whole, including the last row and column. The formula would leave
        // those two alone for want of neighbours, so it cannot supply the expected picture here.
        if (sw == dw && sh == dh) {
            expected.copyFrom(source);
        } else {
            referenceWarp(source, expected, scale);
        }
        ASSERT_EQ(blockOf(ours), blockOf(expected));
    }
}

// Bytes drawn from the ends of the range and the middle, where clamping,
// truncation and the signs of differences matter most.
void fillExtremes(DibImage& image, std::mt19937& random) {
    // The distribution's upper bound is inclusive, hence the size less one. The loop runs over
    // imageSize bytes rather than over pixels.
    const uint8_t values[] = {0, 1, 2, 127, 128, 253, 254, 255};
    std::uniform_int_distribution<size_t> pick(0, std::size(values) - 1);
    for (int32_t i = 0; i < image.imageSize(); ++i) {
        image.pixels()[i] = values[pick(random)];
    }
}

// Builds the matrix for sx = m0 * x and sy = m4 * y: no offsets, and w is 1 at every point.
// Destination pixel (0, 0) therefore falls on source pixel (0, 0) for finite factors.
WarpMatrix scaleMatrix(double m0, double m4) {
    WarpMatrix matrix{};
    matrix.m[0] = m0;
    matrix.m[4] = m4;
    matrix.m[8] = 1.0;
    return matrix;
}

// `operation` on a dw x dh destination of random bytes leaves the block the
// per-pixel formula for `matrix` leaves on the same start.
template <typename Operation>
testing::AssertionResult matchesFormula(const DibImage& source, int32_t dw, int32_t dh, const WarpMatrix& matrix,
                                        std::mt19937& random, Operation operation) {
    DibImage ours;
    if (ours.create(dw, dh) != 0) {
        return testing::AssertionFailure() << "no " << dw << "x" << dh << " destination";
    }
    fillPixels(ours, random);
    // The copy has to be taken before the operation runs; afterwards the untouched pixels could no
    // longer be told from written ones.
    DibImage expected;
    expected.copyFrom(ours);
    operation(ours);
    referenceWarp(source, expected, matrix);
    const std::vector<uint8_t> got = blockOf(ours);
    const std::vector<uint8_t> want = blockOf(expected);
    // Indexing both blocks with one counter relies on the operation keeping the dw x dh size.
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            // The braces turn each byte into an int, so the message shows a number instead of a
            // character.
            return testing::AssertionFailure() << "byte " << i << " is " << int{got[i]} << ", not " << int{want[i]};
        }
    }
    return testing::AssertionSuccess();
}

// Hands the same matrix to warpImage and to the formula, so a difference can come from the mapping
// or the sampling but not from the input.
testing::AssertionResult warpMatchesFormula(const DibImage& source, int32_t dw, int32_t dh, const WarpMatrix& matrix,
                                            std::mt19937& random) {
    return matchesFormula(source, dw, dh, matrix, random,
                          [&](DibImage& destination) { warpImage(source, destination, matrix); });
}

TEST(ResizeImage, MatchesThePerPixelFormulaOnCameraSizes) {
    // Whole ratios sample source pixels as they stand, ratios whose row
    // fractions are 0 or 1/2 blend only vertically, the rest blend both
    // ways; odd destination widths leave a lone pixel at the end of a row.
    struct Case {
        int32_t sw, sh, dw, dh;
    };
    // 960x240 has steps 3 and 1 and needs no blending; 640x600 has steps 2 and 2.5, so odd rows
    // blend halfway; 480x480 has 1.5 across and blends sideways as well. With 2x2 the horizontal
    // step is 1/160, so columns past 160 have no right neighbour and stay as they were. No case
    // asks for the source's own size, because that is copied whole and does not follow the
    // formula.
    const Case cases[] = {
        {640, 480, 320, 240},  {1280, 720, 320, 240}, {1920, 1080, 320, 240}, {352, 288, 320, 240},
        {160, 120, 320, 240},  {176, 144, 320, 240},  {319, 239, 320, 240},   {321, 241, 320, 240},
        {800, 600, 320, 240},  {1024, 768, 320, 240}, {1280, 1024, 320, 240}, {960, 240, 320, 240},
        {640, 600, 320, 240},  {480, 480, 320, 240},  {320, 720, 320, 240},   {641, 480, 320, 240},
        {640, 480, 321, 239},  {640, 480, 7, 5},      {1920, 1080, 1, 1},     {3, 2, 5, 3},
        {2, 2, 320, 240},      {2, 3, 319, 1},
    };
    std::mt19937 random(31);
    for (const Case& c : cases) {
        // Each size runs twice, with evenly random bytes and with bytes from the ends and middle
        // of the range.
        for (int pattern = 0; pattern < 2; ++pattern) {
            SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh
                                            << (pattern == 0 ? " random" : " extremes"));
            DibImage source;
            ASSERT_EQ(source.create(c.sw, c.sh), 0);
            if (pattern == 0) {
                fillPixels(source, random);
            } else {
                fillExtremes(source, random);
            }
            const WarpMatrix scale =
                scaleMatrix(static_cast<double>(c.sw) / c.dw, static_cast<double>(c.sh) / c.dh);
            ASSERT_TRUE(matchesFormula(source, c.dw, c.dh, scale, random,
                                       [&](DibImage& destination) { resizeImage(source, destination, c.dw, c.dh); }));
        }
    }
}

TEST(WarpImage, ScaleMatricesMatchThePerPixelFormula) {
    // Any scale matrix, sensible or not: zeros of both signs, tiny and
    // subnormal steps, negative and non-finite entries, ratios close to
    // whole numbers.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // std::nextafter(2.0, 0.0) puts column 1 just under 2, so it must floor to 1 with a fraction
    // close to 1 rather than snap to pixel 2. With -1.0 just index 0 lands inside the source. An
    // infinite factor yields NaN at index 0 and infinity after it, so nothing is written.
    const double entries[] = {0.0,    -0.0,       1.0,    2.0,    3.0,     0.5,  1.0 / 3.0,
                              2.5,    1.1,        0.996875, 7.999999, 4.5, -1.0, -0.5,
                              1e-300, 5e-324,     1e10,   inf,    nan,     std::nextafter(2.0, 0.0),
                              std::nextafter(1.0, 2.0)};
    std::mt19937 random(37);
    // The upper bound is deliberately one past the last entry: that extra index stands for a fresh
    // ratio between 0 and 3, which the lambda below draws.
    std::uniform_int_distribution<size_t> pick(0, std::size(entries));
    std::uniform_real_distribution<double> anyRatio(0.0, 3.0);
    std::uniform_int_distribution<int32_t> side(1, 90);
    auto entry = [&] {
        const size_t i = pick(random);
        return i == std::size(entries) ? anyRatio(random) : entries[i];
    };
    for (int trial = 0; trial < 300; ++trial) {
        const WarpMatrix matrix = scaleMatrix(entry(), entry());
        DibImage source;
        ASSERT_EQ(source.create(side(random), side(random)), 0);
        if (trial % 2 == 0) {
            fillPixels(source, random);
        } else {
            fillExtremes(source, random);
        }
        const int32_t dw = side(random);
        const int32_t dh = side(random);
        ASSERT_TRUE(warpMatchesFormula(source, dw, dh, matrix, random))
            << "trial " << trial << " m0 " << matrix.m[0] << " m4 " << matrix.m[4] << " source "
            << source.width() << "x" << source.height() << " destination " << dw << "x" << dh;
    }
}

TEST(WarpImage, WholePixelStepsMatchThePerPixelFormula) {
    // Whole steps between columns and whole rows copy source pixels as
    // they stand, each step its own way; runs of every length around the
    // 16-pixel groups, ending with the row or before it, from rows that end
    // the block without padding (the first row) as well as padded ones.
    std::vector<int32_t> widths;
    // Lengths 1 to 50 pass 16, 32 and 48 and meet every remainder of a 16-pixel group.
    for (int32_t width = 1; width <= 50; ++width) {
        widths.push_back(width);
    }
    for (const int32_t width : {63, 64, 65, 319, 320, 321}) {
        widths.push_back(width);
    }
    const double steps[] = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 0.0, -0.0};
    std::mt19937 random(47);
    for (const double step : steps) {
        for (const int32_t dw : widths) {
            // A source of exactly this width holds the last sample, step * (dw - 1). With step 1
            // that sample has no right neighbour and is skipped, and one more column brings it in.
            // From step 2 on it fits already: step 2 and dw 16 give width 32, last sample 30,
            // neighbour 31.
            const int32_t whole = static_cast<int32_t>(step) * dw;
            for (const int32_t sw : {whole, whole + 1, whole + 4, whole / 2 + 2, 2}) {
                SCOPED_TRACE(testing::Message() << "m0 " << step << " source width " << sw << " destination "
                                                << dw);
                DibImage source;
                // For steps of 0 the list contains width 0, raised here to 1, a source with no
                // right neighbour at all. Three source rows give both destination rows a row
                // beneath them.
                ASSERT_TRUE(randomImage(source, std::max(sw, 1), 3, random));
                ASSERT_TRUE(warpMatchesFormula(source, dw, 2, scaleMatrix(step, 1.0), random));
            }
        }
    }
}

// Feeds each possible pair of top and bottom bytes through the blend at several fractions, the
// extreme ones included. At 0.999999999 a top of 0 and a bottom of 255 come to just under 255,
// which truncation must turn into 254.
TEST(WarpImage, VerticalBlendsMatchTheFormulaForEveryBytePair) {
    // m0 = 1 puts every column on a whole source pixel, so the second
    // destination row blends source rows 0 and 1 with fy = m4 alone. The
    // 65536 pairs (top, bottom) are spread over the channels of 2048
    // columns, a chunk at a time.
    const double fractions[] = {0.5, 0.25, 1.0 / 3.0, 0.1, 0.999999999, std::nextafter(1.0, 0.0),
                                1e-300, 5e-324};
    constexpr int32_t kColumns = 2048;
    constexpr int32_t kPairsPerChunk = 3 * kColumns;
    std::mt19937 random(41);
    DibImage source;
    // The extra column is the right neighbour of the last sampled one. With two rows, row 0 is the
    // one possible top row, and it serves both destination rows because each fy is below 1.
    ASSERT_EQ(source.create(kColumns + 1, 2), 0);
    for (double fy : fractions) {
        SCOPED_TRACE(testing::Message() << "fy " << fy);
        for (int32_t first = 0; first < 65536; first += kPairsPerChunk) {
            // The last chunk starts at 61440 and has 4096 pairs for 6144 bytes; the refill gives
            // the remaining bytes new random values instead of the previous chunk's pairs.
            fillPixels(source, random);
            for (int32_t i = 0; i < kPairsPerChunk && first + i < 65536; ++i) {
                // The pair number is split into its two bytes: pair 1000 is 3 * 256 + 232, so the
                // top byte is 3 and the bottom one 232.
                source.row(0)[i] = static_cast<uint8_t>((first + i) >> 8);
                source.row(1)[i] = static_cast<uint8_t>((first + i) & 0xFF);
            }
            ASSERT_TRUE(warpMatchesFormula(source, kColumns, 2, scaleMatrix(1.0, fy), random))
                << "pairs from " << first;
        }
    }
}

TEST(WarpImage, HorizontalBlendsMatchTheFormulaForEveryBytePair) {
    // m4 = 1 keeps every row on a whole source row; a source two pixels
    // wide and m0 below 1/16 put all 16 columns of a row between its two
    // pixels, at fractions m0 * x. Row r holds one (left, right) pair per
    // channel, so 21846 rows carry all 65536 pairs.
    const double steps[] = {1.0 / 16.0, 0.0612345, 1e-300};
    constexpr int32_t kPairs = 65536;
    constexpr int32_t kRows = (kPairs + 2) / 3;
    std::mt19937 random(43);
    DibImage source;
    // The additional row lets the last sampled row have one beneath it. 21846 rows offer 65538
    // channels, so the last two keep their random bytes.
    ASSERT_TRUE(randomImage(source, 2, kRows + 1, random));
    for (int32_t i = 0; i < kPairs; ++i) {
        // Pair 1000 lands in row 333, channel 1, with 3 on the left and 232 on the right; at
        // fraction 0.5 that blends to 117.5 and truncates to 117.
        uint8_t* row = source.row(i / 3);
        row[i % 3] = static_cast<uint8_t>(i >> 8);
        row[3 + i % 3] = static_cast<uint8_t>(i & 0xFF);
    }
    for (double step : steps) {
        SCOPED_TRACE(testing::Message() << "m0 " << step);
        ASSERT_TRUE(warpMatchesFormula(source, 16, kRows, scaleMatrix(step, 1.0), random));
    }
}

TEST(WarpImage, ProjectiveMatricesMatchThePerPixelFormula) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> entry(-2.0, 2.0);
    std::uniform_real_distribution<double> small(-0.004, 0.004);
    DibImage source;
    ASSERT_TRUE(randomImage(source, 97, 61, random));
    for (int trial = 0; trial < 40; ++trial) {
        WarpMatrix matrix{};
        for (int i = 0; i < 6; ++i) {
            // Entries 2 and 5 are the offsets and reach up to 60 pixels either way, which moves
            // parts of the destination off the 97x61 source and leaves others on it.
            matrix.m[i] = entry(random) * (i % 3 == 2 ? 30.0 : 1.0);
        }
        // These bounds keep w away from 0: at the far corner (79, 49) it differs from 1 by at most
        // 0.004 * 129 = 0.516. Division by 0 and sign changes are left to the next test.
        matrix.m[6] = small(random);
        matrix.m[7] = small(random);
        matrix.m[8] = 1.0 + small(random);
        ASSERT_TRUE(warpMatchesFormula(source, 80, 50, matrix, random)) << "trial " << trial;
    }
}

TEST(WarpImage, PointsWithoutUsableSourceCoordinatesAreSkipped) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        WarpMatrix matrix;
    };
    // The order matters: the second loop takes the first seven by index as cases that write
    // nothing, so a case that writes belongs after them. Negative w still writes pixel (0, 0),
    // since 0 / -1 is -0.0, which passes the >= 0 test. In the last case w = 1 - x / 4, so row 0
    // samples 0, 1.33 and 4, then leaves the source at 12, divides by 0 at x = 4 and turns
    // negative beyond.
    const Case cases[] = {
        {"w is 0 everywhere", {{1, 0, 0, 0, 1, 0, 0, 0, 0}}},
        {"not a number", {{nan, 0, 0, 0, 1, 0, 0, 0, 1}}},
        {"infinite offset", {{1, 0, inf, 0, 1, 0, 0, 0, 1}}},
        {"minus infinite offset", {{1, 0, 0, 0, 1, -inf, 0, 0, 1}}},
        {"beyond the integer range", {{1, 0, 1e300, 0, 1, 0, 0, 0, 1}}},
        {"far below the integer range", {{1, 0, 0, 0, 1, -3e9, 0, 0, 1}}},
        {"just past the int32 boundary", {{1, 0, 2147483648.0, 0, 1, 0, 0, 0, 1}}},
        {"negative w", {{1, 0, 0, 0, 1, 0, 0, 0, -1}}},
        {"w crossing 0 along a row", {{1, 0, 0, 0, 1, 0, -0.25, 0, 1}}},
    };
    DibImage source;
    ASSERT_EQ(source.create(8, 8), 0);
    std::mt19937 random(1);
    fillPixels(source, random);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DibImage expected;
        ASSERT_TRUE(randomImage(expected, 16, 16, random));
        DibImage ours;
        ours.copyFrom(expected);
        warpImage(source, ours, c.matrix);
        referenceWarp(source, expected, c.matrix);
        EXPECT_EQ(blockOf(ours), blockOf(expected));
    }
    // Every point of the first seven lies outside: nothing at all is written.
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto skipped = skippedPixels(16, 16, [&](DibImage& d) { warpImage(source, d, cases[i].matrix); });
        // All 16 * 16 pixels must keep their fill.
        EXPECT_EQ(skipped.size(), 256u);
    }
}

TEST(ResizeImage, SourcesWithoutNeighbourhoodWriteNothing) {
    struct Case {
        int32_t width, height;
    };
    // Each size has a side of 1, so floor + 1 can never stay below it. One short side is enough:
    // 640x1 has plenty of columns but no second row.
    const Case cases[] = {{1, 1}, {1, 480}, {640, 1}, {2, 1}, {1, 2}};
    std::mt19937 random(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(skippedByResize(c.width, c.height, random).size(), 320u * 240u);
    }
}

// Covers both reasons to do nothing, a source without pixels and an unusable target size. The
// header, the block's address and its bytes must all stay, so the destination may not even be
// reallocated.
TEST(ResizeImage, LeavesDestinationAloneWhenThereIsNothingToDo) {
    const BitmapInfo topDown = [] {
        BitmapInfo info{};
        info.bmiHeader.biWidth = 640;
        info.bmiHeader.biHeight = -480;
        info.bmiHeader.biSizeImage = 640 * 480 * 3;
        return info;
    }();
    struct Case {
        const char* name;
        bool emptySource;
        bool refusedSource;
        int32_t width, height;
    };
    const Case cases[] = {
        {"source of image size 0", true, false, 320, 240},
        {"source without block", false, true, 320, 240},
        {"width 0", false, false, 0, 240},
        {"negative height", false, false, 320, -240},
    };
    std::mt19937 random(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DibImage source;
        // A refused header and an untouched source both end up without pixels by different routes;
        // the remaining cases use a good source so that the asked size alone is at fault.
        if (c.refusedSource) {
            ASSERT_EQ(source.setHeader(topDown), -1);
        } else if (!c.emptySource) {
            ASSERT_TRUE(randomImage(source, 640, 480, random));
        }
        DibImage destination;
        ASSERT_TRUE(randomImage(destination, 50, 40, random));
        // The header is copied by value; a kept pointer would be compared with itself after the
        // call.
        const BitmapInfo header = *destination.header();
        const uint8_t* block = destination.pixels();
        const std::vector<uint8_t> before = blockOf(destination);
        resizeImage(source, destination, c.width, c.height);
        EXPECT_EQ(std::memcmp(destination.header(), &header, sizeof header), 0);
        EXPECT_EQ(destination.pixels(), block);
        EXPECT_EQ(blockOf(destination), before);
    }
}

TEST(ResizeImage, ReshapesOnlyWhenNeeded) {
    struct Case {
        const char* name;
        uint32_t seed;
        int32_t sourceWidth, sourceHeight, destinationWidth, destinationHeight;
        bool copiedWhole;  // a source of the asked size
    };
    const Case cases[] = {
        {"same-size source is copied whole", 2, 320, 240, 100, 50, true},
        {"larger source", 8, 640, 480, 200, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(c.seed);
        DibImage source;
        ASSERT_TRUE(randomImage(source, c.sourceWidth, c.sourceHeight, random));
        DibImage destination;
        ASSERT_EQ(destination.create(c.destinationWidth, c.destinationHeight), 0);
        resizeImage(source, destination, 320, 240);
        EXPECT_EQ(destination.width(), 320);
        EXPECT_EQ(destination.height(), 240);
        // 320 * 3 = 960 bytes is already a multiple of 4, so rows need no padding and the size is
        // 960 * 240.
        EXPECT_EQ(destination.imageSize(), 230400);
        if (c.copiedWhole) {
            EXPECT_EQ(std::memcmp(destination.header(), source.header(), sizeof(BitmapInfo)), 0);
            EXPECT_EQ(blockOf(destination), blockOf(source));
        }
        // The addresses are taken after the first call, which may have moved the block while
        // reshaping. The second call finds the right size and must write in place, so pointers
        // into the block stay valid.
        const uint8_t* block = destination.pixels();
        const uint8_t* top = destination.row(0);
        resizeImage(source, destination, 320, 240);
        EXPECT_EQ(destination.pixels(), block);
        EXPECT_EQ(destination.row(0), top);
    }
}

TEST(WarpImage, ImagesWithoutRowsAreNotTouched) {
    BitmapInfo refused{};
    refused.bmiHeader.biWidth = 320;
    refused.bmiHeader.biHeight = 240;
    // 320x240 at 3 bytes a pixel needs 230400 bytes.
    refused.bmiHeader.biSizeImage = 1000;  // short of the rows
    const WarpMatrix identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    std::mt19937 random(9);

    DibImage source;
    ASSERT_TRUE(randomImage(source, 320, 240, random));
    DibImage blockless(&refused);
    // Establishes the awkward state under test: the image reports a nonzero size although it has
    // no block, so imageSize alone does not show that there are rows to use.
    ASSERT_GT(blockless.imageSize(), 0);
    warpImage(source, blockless, identity);  // must not write through missing rows
    EXPECT_EQ(blockless.pixels(), nullptr);

    DibImage destination;
    ASSERT_TRUE(randomImage(destination, 320, 240, random));
    const std::vector<uint8_t> before = blockOf(destination);
    // Now the image without rows is the source; neither function may read through it or alter the
    // destination.
    warpImage(blockless, destination, identity);
    resizeImage(blockless, destination, 320, 240);
    EXPECT_EQ(blockOf(destination), before);
}

}  // namespace
