// The camera frame path with only the sampled pixels converted: for every
// camera size, frame format and colorimetry, the picture the program shows
// (resized, then composited under a mask) is the one the whole converted
// frame gives, byte for byte. Printed beside each case: a hash of all of
// its outputs, the same in every build (instruction set, -O2 or -O3).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "image/composite.h"
#include "image/dib_image.h"
#include "image/resample.h"
#include "image/picture_size.h"
#include "image/resize_samples.h"
#include "platform/shared/yuy2.h"
#include "tests/support/image_bytes.h"

namespace {

enum class Format { yuy2, i420 };

struct FrameCase {
    Format format;
    int width;
    int height;
    bool fullRange;
    bool cosited;
};

std::string nameOf(const FrameCase& c) {
    return std::string(c.format == Format::yuy2 ? "Yuy2_" : "I420_") + std::to_string(c.width) + "x" +
           std::to_string(c.height) + (c.fullRange ? "_full" : "_limited") + (c.cosited ? "_cosited" : "");
}

uint64_t fnv(const std::vector<uint8_t>& bytes, uint64_t hash = 1469598103934665603ull) {
    for (uint8_t b : bytes) {
        hash = (hash ^ b) * 1099511628211ull;
    }
    return hash;
}

// A camera frame of random bytes, each plane's rows padded by a few bytes
// as cameras pad them.
struct Frame {
    int width;
    int height;
    std::vector<uint8_t> luma;  // YUY2: the packed rows
    std::vector<uint8_t> u;
    std::vector<uint8_t> v;
    size_t lumaStride;
    size_t chromaStride;

    Frame(const FrameCase& c, std::mt19937& random) : width(c.width), height(c.height) {
        std::uniform_int_distribution<int> byte(0, 255);
        auto fill = [&](std::vector<uint8_t>& plane, size_t bytes) {
            plane.resize(bytes);
            for (uint8_t& b : plane) b = static_cast<uint8_t>(byte(random));
        };
        if (c.format == Format::yuy2) {
            lumaStride = camera::yuy2RowBytes(width) + 8;
            fill(luma, lumaStride * height);
        } else {
            lumaStride = static_cast<size_t>(width) + 3;
            chromaStride = static_cast<size_t>(width + 1) / 2 + 5;
            fill(luma, lumaStride * height);
            fill(u, chromaStride * ((height + 1) / 2));
            fill(v, chromaStride * ((height + 1) / 2));
        }
    }

    camera::I420Rows i420Row(int y) const {
        camera::I420Rows rows;
        rows.y = &luma[y * lumaStride];
        rows.u = &u[(y / 2) * chromaStride];
        rows.v = &v[(y / 2) * chromaStride];
        return rows;
    }
};

// Row y of the frame at `columns`, as the backends convert it.
void convertRow(const FrameCase& c, const Frame& frame, int y, const std::vector<int32_t>& columns,
                const camera::Yuy2Conversion& conversion, std::vector<uint8_t>& out) {
    camera::SamplePlan plan;
    camera::planSamples(columns.data(), columns.size(), frame.width, conversion, plan);
    out.assign(3 * columns.size(), 0);
    if (c.format == Format::yuy2) {
        camera::yuy2SamplesToBgr(&frame.luma[y * frame.lumaStride], plan, conversion, out.data());
    } else {
        camera::i420SamplesToBgr(frame.i420Row(y), plan, conversion, out.data());
    }
}

// The program's picture from a frame image: resized to the picture's size
// (or taken as it is at that size), then composited under the mask.
std::vector<uint8_t> picture(const DibImage& frame, const DibImage& mask) {
    DibImage scaled;
    EXPECT_EQ(scaled.create(kPictureWidth, kPictureHeight), 0);
    fillBlock(scaled, 0);
    DibImage output;
    EXPECT_EQ(output.create(kPictureWidth, kPictureHeight), 0);
    fillBlock(output, 0);
    if (frame.width() == kPictureWidth && frame.height() == kPictureHeight) {
        compositeMaskedGrey(frame, mask, output);
    } else {
        resizeImage(frame, scaled, kPictureWidth, kPictureHeight);
        compositeMaskedGrey(scaled, mask, output);
    }
    std::vector<uint8_t> all = blockOf(scaled);
    const std::vector<uint8_t> shown = blockOf(output);
    all.insert(all.end(), shown.begin(), shown.end());
    return all;
}

class FrameSamples : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameSamples, TheSampledFrameGivesTheWholeFramesPicture) {
    const FrameCase c = GetParam();
    std::mt19937 random(static_cast<uint32_t>(c.width * 31 + c.height * 7 + c.fullRange * 3 + c.cosited));
    const Frame frame(c, random);
    camera::Yuy2Colorimetry colorimetry;
    colorimetry.fullRange = c.fullRange;
    colorimetry.cosited = c.cosited;
    if (c.width >= 1280) {  // BT.709, as an HD camera says
        colorimetry.kr = 0.2126;
        colorimetry.kb = 0.0722;
    }
    const camera::Yuy2Conversion conversion = camera::yuy2Conversion(colorimetry);
    DibImage mask;
    ASSERT_EQ(mask.create(kPictureWidth, kPictureHeight), 0);
    for (int32_t i = 0; i < mask.imageSize(); ++i) {
        mask.pixels()[i] = (i / 3) % 7 < 4 ? 0xFF : 0x00;
    }

    // Today's path for YUY2: every row converted whole. I420 has no older
    // path of its own: its whole frame is every column planned.
    std::vector<int32_t> everyColumn(static_cast<size_t>(c.width));
    for (int x = 0; x < c.width; ++x) everyColumn[static_cast<size_t>(x)] = x;
    DibImage whole;
    ASSERT_EQ(whole.create(c.width, c.height), 0);
    std::vector<uint8_t> row;
    for (int y = 0; y < c.height; ++y) {
        if (c.format == Format::yuy2) {
            camera::yuy2RowToBgr(&frame.luma[y * frame.lumaStride], whole.row(y), c.width, conversion);
        } else {
            convertRow(c, frame, y, everyColumn, conversion, row);
            std::memcpy(whole.row(y), row.data(), row.size());
        }
    }

    // The new path: only the samples, into a block of noise.
    ResizeSamples samples;
    ASSERT_EQ(resizeSamples(c.width, c.height, kPictureWidth, kPictureHeight, samples), 0);
    DibImage sampled;
    ASSERT_EQ(sampled.create(c.width, c.height), 0);
    for (int32_t i = 0; i < sampled.imageSize(); ++i) sampled.pixels()[i] = static_cast<uint8_t>(random());
    for (int32_t y : samples.rows) {
        convertRow(c, frame, y, samples.columns, conversion, row);
        for (size_t i = 0; i < samples.columns.size(); ++i) {
            std::memcpy(sampled.row(y) + 3 * samples.columns[i], &row[3 * i], 3);
        }
    }

    const std::vector<uint8_t> expected = picture(whole, mask);
    const std::vector<uint8_t> got = picture(sampled, mask);
    EXPECT_EQ(got, expected);
    std::printf("all-outputs hash %s %016llx\n", nameOf(c).c_str(), static_cast<unsigned long long>(fnv(got)));
}

// Each pixel converted in a group of eight lanes is the one the same pixel
// gives alone, at every place in a row and with every neighbour.
TEST(FrameSamples, LanesGiveEachPixelsOwnBytes) {
    for (Format format : {Format::yuy2, Format::i420}) {
        for (const auto& size : {std::pair{641, 15}, std::pair{64, 8}, std::pair{17, 9}, std::pair{9, 2}}) {
            for (int variant = 0; variant < 3; ++variant) {
                const FrameCase c{format, size.first, size.second, variant == 1, variant == 2};
                SCOPED_TRACE(nameOf(c));
                std::mt19937 random(static_cast<uint32_t>(c.width + c.height + variant));
                const Frame frame(c, random);
                camera::Yuy2Colorimetry colorimetry;
                colorimetry.fullRange = c.fullRange;
                colorimetry.cosited = c.cosited;
                const camera::Yuy2Conversion conversion = camera::yuy2Conversion(colorimetry);
                std::vector<int32_t> everyColumn(static_cast<size_t>(c.width));
                for (int x = 0; x < c.width; ++x) everyColumn[static_cast<size_t>(x)] = x;
                std::vector<uint8_t> lanes;
                std::vector<uint8_t> alone;
                for (int y = 0; y < c.height; ++y) {
                    convertRow(c, frame, y, everyColumn, conversion, lanes);
                    for (int x = 0; x < c.width; ++x) {
                        convertRow(c, frame, y, {x}, conversion, alone);
                        ASSERT_EQ(std::memcmp(&lanes[3 * x], alone.data(), 3), 0) << "pixel " << x << " of row " << y;
                    }
                }
            }
        }
    }
}

std::vector<FrameCase> frameCases() {
    std::vector<FrameCase> cases;
    const int sizes[][2] = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}, {800, 600},
                            {320, 240}, {641, 479}, {333, 250}, {160, 120},  {17, 9}};
    for (Format format : {Format::yuy2, Format::i420}) {
        for (const auto& size : sizes) {
            for (int variant = 0; variant < 3; ++variant) {
                // limited range, full range, limited with cosited chroma
                cases.push_back({format, size[0], size[1], variant == 1, variant == 2});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Camera, FrameSamples, testing::ValuesIn(frameCases()),
                         [](const testing::TestParamInfo<FrameCase>& param) { return nameOf(param.param); });

}  // namespace
