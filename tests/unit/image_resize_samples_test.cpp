// The samples resizeImage is said to read: whatever the other source pixels
// hold, the picture is the same, byte for byte, at every camera size.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "image/dib_image.h"
#include "image/resample.h"
#include "image/picture_size.h"
#include "image/resize_samples.h"
#include "tests/support/image_bytes.h"

namespace {

struct SizeCase {
    int32_t width;
    int32_t height;
};

// The webcam sizes, odd ones whose ratios leave fractions on both sides,
// enlargements, the picture's own size, and sides too short to blend.
const SizeCase kSizes[] = {{640, 480},  {1280, 720}, {1920, 1080}, {3840, 2160}, {800, 600}, {1024, 768},
                           {641, 479},  {1001, 333}, {321, 241},   {320, 240},   {319, 239}, {160, 120},
                           {100, 50},   {2, 2},      {1, 5},       {5, 1},       {4096, 3}};

class ResizeSamplesBySize : public testing::TestWithParam<SizeCase> {};

void randomise(DibImage& image, std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (int32_t i = 0; i < image.imageSize(); ++i) {
        image.pixels()[i] = static_cast<uint8_t>(byte(random));
    }
}

TEST_P(ResizeSamplesBySize, PixelsOutsideTheSamplesChangeNothing) {
    const SizeCase c = GetParam();
    ResizeSamples samples;
    ASSERT_EQ(resizeSamples(c.width, c.height, kPictureWidth, kPictureHeight, samples), 0);
    std::mt19937 random(static_cast<uint32_t>(c.width * 7919 + c.height));
    DibImage frame;
    ASSERT_EQ(frame.create(c.width, c.height), 0);
    randomise(frame, random);
    // Pictures start black, as the program's does: pixels the resize
    // leaves alone (no 2x2 neighbourhood under them) stay so.
    DibImage whole;
    ASSERT_EQ(whole.create(kPictureWidth, kPictureHeight), 0);
    fillBlock(whole, 0);
    resizeImage(frame, whole, kPictureWidth, kPictureHeight);

    // Only the sampled pixels kept; every other byte of the block, row
    // padding included, replaced by noise of its own.
    DibImage sampled;
    ASSERT_EQ(sampled.create(c.width, c.height), 0);
    randomise(sampled, random);
    for (int32_t row : samples.rows) {
        for (int32_t column : samples.columns) {
            std::memcpy(sampled.row(row) + 3 * column, frame.row(row) + 3 * column, 3);
        }
    }
    DibImage fromSamples;
    ASSERT_EQ(fromSamples.create(kPictureWidth, kPictureHeight), 0);
    fillBlock(fromSamples, 0);
    resizeImage(sampled, fromSamples, kPictureWidth, kPictureHeight);
    EXPECT_EQ(blockOf(fromSamples), blockOf(whole));
}

TEST_P(ResizeSamplesBySize, SamplesLieInsideTheFrameInOrder) {
    const SizeCase c = GetParam();
    ResizeSamples samples;
    ASSERT_EQ(resizeSamples(c.width, c.height, kPictureWidth, kPictureHeight, samples), 0);
    for (const auto* side : {&samples.columns, &samples.rows}) {
        const int32_t size = side == &samples.columns ? c.width : c.height;
        for (size_t i = 0; i < side->size(); ++i) {
            EXPECT_GE((*side)[i], 0);
            EXPECT_LT((*side)[i], size);
            if (i > 0) {
                EXPECT_LT((*side)[i - 1], (*side)[i]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Image, ResizeSamplesBySize, testing::ValuesIn(kSizes),
                         [](const testing::TestParamInfo<SizeCase>& param) {
                             return std::to_string(param.param.width) + "x" + std::to_string(param.param.height);
                         });

TEST(ResizeSamples, WholeFactorsTakeOnePixelOfEachBlock) {
    struct Case {
        int32_t width, height;
        size_t columns, rows;
    };
    // 640x480 halves both sides (every other pixel, no blends); 1920x1080
    // is 6 across, 4.5 down (every other picture row blends two rows).
    for (const Case& c : {Case{640, 480, 320, 240}, Case{1920, 1080, 320, 360}, Case{3840, 2160, 320, 240}}) {
        ResizeSamples samples;
        ASSERT_EQ(resizeSamples(c.width, c.height, kPictureWidth, kPictureHeight, samples), 0);
        EXPECT_EQ(samples.columns.size(), c.columns) << c.width;
        EXPECT_EQ(samples.rows.size(), c.rows) << c.height;
    }
}

TEST(ResizeSamples, NoSizeNoSamples) {
    ResizeSamples samples;
    samples.rows = {1, 2};
    for (const SizeCase& c : {SizeCase{0, 10}, SizeCase{10, 0}, SizeCase{-4, 10}}) {
        EXPECT_EQ(resizeSamples(c.width, c.height, kPictureWidth, kPictureHeight, samples), -1);
        EXPECT_TRUE(samples.rows.empty());
        EXPECT_TRUE(samples.columns.empty());
    }
}

}  // namespace
