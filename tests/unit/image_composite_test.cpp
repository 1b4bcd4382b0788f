/*
 * Checks compositeMaskedGrey, which writes the weighted grey of a source pixel where the red byte
 * of the mask is non-zero and black where it is zero, and clampByte, which turns a double into a
 * byte. A small table of literal greys pins the formula first; the larger tests then compare the
 * output with weightedGrey, a scalar model that ends in clampByte, so the table for clampByte has
 * to hold for those comparisons to mean anything. Tests of bytes that must stay untouched copy the
 * output block before the call and compare afterwards. The random generators have fixed seeds, so
 * a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "image/clamp_byte.h"
#include "image/composite.h"
#include "image/dib_image.h"
#include "tests/support/image_bytes.h"
#include "tests/support/random_image.h"

namespace {

// A pixel is three bytes in the order blue, green, red, and the colour arguments follow that
// order. Neither x nor y is checked, so both must lie inside an image that has rows.
void setPixel(DibImage& image, int32_t x, int32_t y, uint8_t b, uint8_t g, uint8_t r) {
    uint8_t* p = image.row(y) + 3 * x;
    p[0] = b;
    p[1] = g;
    p[2] = r;
}

// Fractions are cut off, not rounded, so even the largest double below 255 gives 254. Values
// outside 0 to 255 go to the nearer end, infinities included. NaN of either sign must give 0: it
// fails ordered comparisons, so a clamp with its tests arranged differently could let it through
// to the byte conversion, which is undefined for NaN.
TEST(ClampByte, ClampsAndTruncates) {
    struct Case {
        double value;
        int expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {255.5, 255}, {255.0, 255},    {254.9999, 254}, {254.999, 254}, {0.7, 0},      {0.0, 0},
        {-0.0, 0},    {-0.1, 0},       {-1e300, 0},     {1e300, 255},   {inf, 255},    {-inf, 0},
        {76.999, 76}, {128.5, 128},    {1.0, 1},        {std::nextafter(255.0, 0.0), 254},
        {std::numeric_limits<double>::quiet_NaN(), 0},  {-std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clampByte(c.value), c.expected) << c.value;
    }
}

TEST(CompositeMaskedGrey, LitPixelsBecomeWeightedGrey) {
    struct Case {
        uint8_t r, g, b;
        int grey;
    };
    const Case cases[] = {
        {255, 255, 255, 255}, {0, 0, 0, 0},         {255, 0, 0, 76},     {0, 255, 0, 150},
        {0, 0, 255, 28},      {128, 128, 128, 128}, {100, 150, 200, 140}, {200, 100, 50, 124},
    };
    const int32_t n = static_cast<int32_t>(std::size(cases));
    DibImage source, mask, output;
    ASSERT_EQ(source.create(n, 1), 0);
    ASSERT_EQ(mask.create(n, 1), 0);
    ASSERT_EQ(output.create(n, 1), 0);
    ASSERT_EQ(mask.clear(), 0);
    ASSERT_EQ(output.clear(), 0);
    for (int32_t x = 0; x < n; ++x) {
        setPixel(source, x, 0, cases[x].b, cases[x].g, cases[x].r);
        setPixel(mask, x, 0, 0, 0, 255);
    }
    compositeMaskedGrey(source, mask, output);
    for (int32_t x = 0; x < n; ++x) {
        const Case& c = cases[x];
        const uint8_t* p = output.row(0) + 3 * x;
        SCOPED_TRACE(testing::Message() << "R " << int(c.r) << " G " << int(c.g) << " B " << int(c.b));
        EXPECT_EQ(p[0], c.grey);
        EXPECT_EQ(p[1], c.grey);
        EXPECT_EQ(p[2], c.grey);
    }
}

// Blue and green of the mask must have no say, even at 255, and a red of 1 lights a pixel as fully
// as 255 does: the mask is a switch, not a weight. The source is white, so a lit pixel has to come
// out as 255 and a dark one as 0.
TEST(CompositeMaskedGrey, OnlyTheRedByteOfTheMaskCounts) {
    struct Case {
        uint8_t b, g, r;
        bool lit;
    };
    const Case cases[] = {
        {0, 0, 0, false}, {255, 255, 0, false}, {255, 0, 0, false}, {0, 255, 0, false},
        {0, 0, 1, true},  {0, 0, 255, true},    {7, 9, 128, true},
    };
    const int32_t n = static_cast<int32_t>(std::size(cases));
    DibImage source, mask, output;
    ASSERT_EQ(source.create(n, 2), 0);
    ASSERT_EQ(mask.create(n, 2), 0);
    ASSERT_EQ(output.create(n, 2), 0);
    // 0x5A is neither of the two expected values, so a pixel the pass skips cannot be mistaken for
    // one it wrote.
    fillBlock(output, 0x5A);
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < n; ++x) {
            setPixel(source, x, y, 255, 255, 255);
            setPixel(mask, x, y, cases[x].b, cases[x].g, cases[x].r);
        }
    }
    compositeMaskedGrey(source, mask, output);
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < n; ++x) {
            const uint8_t expected = cases[x].lit ? 255 : 0;
            const uint8_t* p = output.row(y) + 3 * x;
            EXPECT_TRUE(p[0] == expected && p[1] == expected && p[2] == expected)
                << "mask " << int(cases[x].b) << "," << int(cases[x].g) << "," << int(cases[x].r) << " row " << y;
        }
    }
}

// Scalar model of the grey of one lit pixel, read as blue, green, red. The order of the additions
// is part of the expected result: each floating-point step rounds, and a different last bit just
// below or above a whole number changes the byte after truncation.
uint8_t weightedGrey(const uint8_t* bgr) {
    double t = 0.11 * bgr[0];
    t = 0.59 * bgr[1] + t;
    double v = 0.3 * bgr[2] + t;
    // Added before truncation, 0.499 rounds to the nearest whole number but keeps exact halves
    // down: 76.5 becomes 76.999 and gives 76, where adding 0.5 would give 77.
    v = v + 0.499;
    return clampByte(v);
}

TEST(CompositeMaskedGrey, MatchesTheWeightedSumPerPixel) {
    // Rows of 321 pixels so that padding exists and must stay as it was.
    std::mt19937 random(21);
    DibImage source, mask, output;
    ASSERT_TRUE(randomImage(source, 321, 37, random));
    ASSERT_TRUE(randomImage(mask, 321, 37, random));
    ASSERT_TRUE(randomImage(output, 321, 37, random));
    // Taken before the pass, since the output is changed in place and its padding can be compared
    // only with a copy.
    const std::vector<uint8_t> before = blockOf(output);
    compositeMaskedGrey(source, mask, output);
    for (int32_t y = 0; y < 37; ++y) {
        for (int32_t x = 0; x < 321; ++x) {
            const uint8_t grey = mask.row(y)[3 * x + 2] != 0 ? weightedGrey(source.row(y) + 3 * x) : 0;
            const uint8_t* p = output.row(y) + 3 * x;
            ASSERT_TRUE(p[0] == grey && p[1] == grey && p[2] == grey) << x << "," << y;
        }
        // A row holds 963 pixel bytes in a stride of 964, so there is exactly one padding byte to
        // compare. Its offset is measured from pixels() because rows are stored bottom-up and y
        // does not give the offset directly.
        const uint8_t* pad = output.row(y) + 3 * 321;
        const size_t offset = static_cast<size_t>(pad - output.pixels());
        EXPECT_EQ(pad[0], before[offset]) << "padding of row " << y;
    }
}

TEST(CompositeMaskedGrey, MatchesTheWeightedSumForEveryColour) {
    // All 2^24 colours, 4096 to a row; the rows are a few pixels wider so
    // that no colour falls among the last pixels of a row.
    constexpr int32_t kColours = 4096;
    constexpr int32_t kWidth = kColours + 7;
    constexpr int32_t kRows = 64;
    std::mt19937 random(25);
    DibImage source, mask, output;
    ASSERT_EQ(source.create(kWidth, kRows), 0);
    ASSERT_EQ(mask.create(kWidth, kRows), 0);
    ASSERT_EQ(output.create(kWidth, kRows), 0);
    fillBlock(mask, 0xFF);
    // One round covers 4096 * 64 = 262144 colours, so 64 rounds reach all 2^24. Small batches keep
    // the images small while the same three are used again.
    for (int32_t first = 0; first < (1 << 24); first += kColours * kRows) {
        // Writes the whole source before the colours go in, so the seven columns that the colour
        // loop does not reach hold fresh values too. They are checked below like the others,
        // against whatever the source holds.
        fillPixels(source, random);
        for (int32_t y = 0; y < kRows; ++y) {
            for (int32_t x = 0; x < kColours; ++x) {
                // The low byte is blue, the middle one green and the high one red. In the second
                // round first is 262144, so y 1 and x 2 give 266242, or 0x041002: blue 2, green
                // 16, red 4.
                const int32_t colour = first + y * kColours + x;
                setPixel(source, x, y, static_cast<uint8_t>(colour & 0xFF), static_cast<uint8_t>((colour >> 8) & 0xFF),
                         static_cast<uint8_t>(colour >> 16));
            }
        }
        compositeMaskedGrey(source, mask, output);
        for (int32_t y = 0; y < kRows; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                const uint8_t* s = source.row(y) + 3 * x;
                const uint8_t grey = weightedGrey(s);
                const uint8_t* p = output.row(y) + 3 * x;
                // A fatal assertion ends the test at the first wrong colour; a non-fatal one could
                // print millions of messages.
                ASSERT_TRUE(p[0] == grey && p[1] == grey && p[2] == grey)
                    << "R " << int(s[2]) << " G " << int(s[1]) << " B " << int(s[0]) << " gave " << int(p[0]) << ","
                    << int(p[1]) << "," << int(p[2]) << " not " << int(grey);
            }
        }
    }
}

// Mask looks that reach every branch of a row pass: lit and dark pixels
// mixed, whole groups dark, and a lone lit pixel at each place of a group.
enum class MaskLook { scattered, runs, lonePixels, darkButBlueGreen };

// Starts from fillPixels and then overwrites only the red bytes, so blue and green keep values
// that the pass has to ignore. A lit pixel gets red | 1, which cannot be zero whatever was there
// before.
void drawMask(DibImage& mask, MaskLook look, std::mt19937& random) {
    fillPixels(mask, random);
    const int32_t width = mask.width();
    for (int32_t y = 0; y < mask.height(); ++y) {
        uint8_t* row = mask.row(y);
        std::uniform_int_distribution<int32_t> runLength(1, 40);
        bool lit = (y % 2) == 0;
        // Run lengths are at least 1, so runEnd stays ahead of x and the equality test below meets
        // it exactly. A length of 0 would leave runEnd behind and the row would never switch
        // again.
        int32_t runEnd = runLength(random);
        for (int32_t x = 0; x < width; ++x) {
            uint8_t& red = row[3 * x + 2];
            switch (look) {
            case MaskLook::scattered:
                // Red 0 with blue and green set on every third pixel.
                red = x % 3 == 0 ? 0 : static_cast<uint8_t>(red | 1);
                break;
            case MaskLook::runs:
                if (x == runEnd) {
                    lit = !lit;
                    runEnd += runLength(random);
                }
                red = lit ? static_cast<uint8_t>(red | 1) : 0;
                break;
            case MaskLook::lonePixels:
                // Lights every 19th pixel, starting at 5 * y. As 19 is odd, the lit place moves
                // through groups of 4, 8 or 16: row 1 lights 5, 24 and 43, which are places 5, 0
                // and 3 of a group of 8. From row 4 on, 5 * y exceeds 18 and nothing is lit, so
                // this look needs the first four rows.
                red = x % 19 == 5 * y ? 1 : 0;
                break;
            case MaskLook::darkButBlueGreen:
                red = 0;
                break;
            }
        }
    }
}

TEST(CompositeMaskedGrey, MatchesTheWeightedSumAtEveryWidth) {
    // Narrow rows up to a few groups of pixels, and widths about the
    // frame's: each pixel of a row, first to last, gets its grey or black,
    // and the row padding and the pixels beyond a narrower source stay as
    // they were. Widths that are multiples of 4 have rows without padding,
    // and the first row ends the block.
    std::vector<int32_t> widths;
    for (int32_t width = 1; width <= 50; ++width) {
        widths.push_back(width);
    }
    for (const int32_t width : {63, 64, 65, 127, 319, 320, 321, 323, 640}) {
        widths.push_back(width);
    }
    const MaskLook looks[] = {MaskLook::scattered, MaskLook::runs, MaskLook::lonePixels, MaskLook::darkButBlueGreen};
    std::mt19937 random(26);
    for (const int32_t width : widths) {
        // The wider output, with a mask to match, leaves three pixels in a row that the source
        // does not cover, so a write past the source shows up in real pixels as well as in
        // padding.
        for (const int32_t outputWidth : {width, width + 3}) {
            for (const MaskLook look : looks) {
                SCOPED_TRACE(testing::Message() << "width " << width << " output " << outputWidth << " mask look "
                                                << static_cast<int>(look));
                DibImage source, mask, output;
                ASSERT_TRUE(randomImage(source, width, 4, random));
                ASSERT_EQ(mask.create(outputWidth, 4), 0);
                drawMask(mask, look, random);
                ASSERT_TRUE(randomImage(output, outputWidth, 4, random));
                const std::vector<uint8_t> before = blockOf(output);
                compositeMaskedGrey(source, mask, output);
                for (int32_t y = 0; y < 4; ++y) {
                    for (int32_t x = 0; x < width; ++x) {
                        const uint8_t grey = mask.row(y)[3 * x + 2] != 0 ? weightedGrey(source.row(y) + 3 * x) : 0;
                        const uint8_t* p = output.row(y) + 3 * x;
                        ASSERT_TRUE(p[0] == grey && p[1] == grey && p[2] == grey) << x << "," << y;
                    }
                    const uint8_t* rest = output.row(y) + 3 * width;
                    const size_t offset = static_cast<size_t>(rest - output.pixels());
                    // From the end of the source to the end of the stride. Width 5 with output 8
                    // leaves 24 - 15 = 9 bytes; with output 5 it leaves 1. Width 4 with output 4
                    // leaves none, and the comparison of zero bytes passes.
                    const size_t restBytes =
                        static_cast<size_t>(rowStride(outputWidth)) - 3 * static_cast<size_t>(width);
                    ASSERT_EQ(std::memcmp(rest, before.data() + offset, restBytes), 0) << "after the source, row " << y;
                }
            }
        }
    }
}

// The output starts from randomImage, so zeros show that dark pixels are written, not skipped. At
// 320 pixels a row is 960 bytes and has no padding, which lets the whole block be compared with
// 320 * 240 * 3 = 230400 zeros.
TEST(CompositeMaskedGrey, DarkMaskGivesBlack) {
    std::mt19937 random(22);
    DibImage source, mask, output;
    ASSERT_TRUE(randomImage(source, 320, 240, random));
    ASSERT_TRUE(randomImage(output, 320, 240, random));
    ASSERT_EQ(mask.create(320, 240), 0);
    ASSERT_EQ(mask.clear(), 0);
    compositeMaskedGrey(source, mask, output);
    EXPECT_EQ(blockOf(output), std::vector<uint8_t>(230400, 0));
}

// The pass covers the smallest width and the smallest height of the three images, counted from the
// top left. For the crossed shapes these come from different images: width 10 from the mask and
// height 10 from the source.
TEST(CompositeMaskedGrey, CoversOnlyTheCommonArea) {
    struct Case {
        const char* name;
        int32_t sw, sh, mw, mh, ow, oh;
    };
    const Case cases[] = {
        {"smaller mask", 40, 30, 20, 10, 40, 30},
        {"smaller output", 40, 30, 40, 30, 17, 29},
        {"smaller source", 12, 5, 40, 30, 40, 30},
        {"crossed shapes", 40, 10, 10, 40, 25, 25},
        {"empty mask", 40, 30, 0, 0, 40, 30},
    };
    std::mt19937 random(23);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DibImage source, mask, output;
        ASSERT_TRUE(randomImage(source, c.sw, c.sh, random));
        ASSERT_TRUE(randomImage(output, c.ow, c.oh, random));
        if (c.mw > 0) {
            ASSERT_EQ(mask.create(c.mw, c.mh), 0);
            fillBlock(mask, 0xFF);
        } else {
            // An all-zero header is refused, so this mask has no block. The case expects width and
            // height 0, which puts every output pixel outside the common area.
            ASSERT_EQ(mask.setHeader(*DibImage().header()), -1);
        }
        const std::vector<uint8_t> before = blockOf(output);
        compositeMaskedGrey(source, mask, output);
        const int32_t w = std::min({c.sw, c.mw, c.ow});
        const int32_t h = std::min({c.sh, c.mh, c.oh});
        for (int32_t y = 0; y < c.oh; ++y) {
            for (int32_t x = 0; x < c.ow; ++x) {
                const uint8_t* p = output.row(y) + 3 * x;
                const size_t offset = static_cast<size_t>(p - output.pixels());
                const bool inside = x < w && y < h;
                const bool unchanged = std::memcmp(p, before.data() + offset, 3) == 0;
                if (!inside) {
                    ASSERT_TRUE(unchanged) << x << "," << y;
                } else {
                    // Inside the area it is enough that the three bytes agree; the exact greys are
                    // covered by the tests above.
                    ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
                }
            }
        }
    }
}

// Puts an image without a block in each of the three places in turn. The pass must return without
// touching the output, and must not give a blockless output a block.
TEST(CompositeMaskedGrey, ImagesWithoutRowsStopThePass) {
    // The size fits 320 by 240, but the negative height makes the header unusable, so images built
    // from it keep the header and get no pixels.
    BitmapInfo refused{};
    refused.bmiHeader.biWidth = 320;
    refused.bmiHeader.biHeight = -240;
    refused.bmiHeader.biSizeImage = 230400;
    std::mt19937 random(24);
    DibImage a, b, c;
    ASSERT_TRUE(randomImage(a, 320, 240, random));
    ASSERT_TRUE(randomImage(b, 320, 240, random));
    ASSERT_TRUE(randomImage(c, 320, 240, random));
    const DibImage missing(&refused);
    const std::vector<uint8_t> before = blockOf(c);
    compositeMaskedGrey(missing, b, c);
    EXPECT_EQ(blockOf(c), before);
    compositeMaskedGrey(a, missing, c);
    EXPECT_EQ(blockOf(c), before);
    DibImage blocklessOutput(&refused);
    compositeMaskedGrey(a, b, blocklessOutput);
    EXPECT_EQ(blocklessOutput.pixels(), nullptr);
}

}  // namespace
