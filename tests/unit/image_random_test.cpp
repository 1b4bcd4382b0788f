// Odd headers and random matrices thrown at every image operation. Its worth
// is in the sanitizer build: any read or write outside a block fails there.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <random>

#include "image/composite.h"
#include "image/dib_image.h"
#include "image/resample.h"

namespace {

// All draws come from one generator in call order, so with a fixed seed a round can be repeated.
// Adding, removing or moving a single draw changes everything that follows it.
class Chaos {
public:
    explicit Chaos(uint32_t seed) : random_(seed) {}

    int32_t pick(int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random_); }

    // Four draws in ten are odd: negative, zero, or within 3 of either end of int32. The offsets
    // point inward from the limits, so the sums cannot overflow. The other six stay in 1 to 40,
    // which keeps real pixel work frequent.
    int32_t side() {
        switch (pick(0, 9)) {
            case 0:
                return pick(-5, -1);
            case 1:
                return 0;
            case 2:
                return std::numeric_limits<int32_t>::min() + pick(0, 3);
            case 3:
                return std::numeric_limits<int32_t>::max() - pick(0, 3);
            default:
                return pick(1, 40);
        }
    }

    // Every byte is random first, so fields that are not set below carry noise. The whole-struct
    // memcmp in the test then notices a header that was rebuilt from a few fields instead of kept.
    BitmapInfo header() {
        BitmapInfo info{};
        auto* raw = reinterpret_cast<uint8_t*>(&info);
        for (size_t i = 0; i < sizeof info; ++i) {
            raw[i] = static_cast<uint8_t>(pick(0, 255));
        }
        BitmapInfoHeader& h = info.bmiHeader;
        h.biWidth = side();
        h.biHeight = side();
        if (h.biWidth == 0) {
            // A zero-wide picture of two billion rows is a valid header whose
            // row table alone is gigabytes; not what this test is after.
            h.biHeight = pick(-3, 40);
        }
        // Wrapped like a 32-bit field would wrap it (unsigned, so defined).
        const uint64_t need = static_cast<uint64_t>(static_cast<int64_t>(h.biHeight)) *
                              static_cast<uint64_t>(rowStride(h.biWidth));
        switch (pick(0, 5)) {
            case 0:
                h.biSizeImage = 0;
                break;
            case 1:
                h.biSizeImage = static_cast<uint32_t>(pick(0, 5000));
                break;
            case 2:
                // The top bit is set, so this size is negative when read as a signed 32-bit
                // number.
                h.biSizeImage = 0x80000000u + static_cast<uint32_t>(pick(0, 1000));
                break;
            // A need of 0 with a pick of -4 wraps to 0xFFFFFFFC, which the size limit below lets
            // through as another negative size.
            default:
                // Close to what the rows need: short by a little, exact, or padded.
                h.biSizeImage = static_cast<uint32_t>(need + static_cast<uint64_t>(pick(-4, 4)));
                break;
        }
        // Keep accepted blocks small enough for thousands of rounds.
        if (h.biSizeImage > 20000 && h.biSizeImage <= 0x7FFFFFFFu) {
            // Sizes with the top bit set skip this replacement and reach the image as they are. A
            // 40 by 40 picture needs 4800 bytes, so ordinary ones are not affected.
            h.biSizeImage = static_cast<uint32_t>(pick(0, 20000));
        }
        return info;
    }

    double entry() {
        const double inf = std::numeric_limits<double>::infinity();
        switch (pick(0, 11)) {
            case 0:
                return 0.0;
            case 1:
                return std::numeric_limits<double>::quiet_NaN();
            case 2:
                return inf;
            case 3:
                return -inf;
            case 4:
                return pick(0, 1) ? 1e300 : -1e300;
            case 5:
                // Gives 0, 2^31 and 2^32 with either sign. 2^31 is the first value an int32 cannot
                // hold, so a cast made before a range check would be undefined here.
                return 2147483648.0 * pick(-2, 2);
            case 6:
                return std::uniform_real_distribution<double>(-1e-3, 1e-3)(random_);
            default:
                return std::uniform_real_distribution<double>(-60.0, 60.0)(random_);
        }
    }

    WarpMatrix matrix() {
        WarpMatrix m{};
        if (pick(0, 2) == 0) {
            // Scale matrices, some with odd factors.
            m.m[0] = entry();
            m.m[4] = entry();
            m.m[8] = 1.0;
            return m;
        }
        for (double& v : m.m) {
            // Extra zeros make affine and degenerate matrices likely, including ones where w comes
            // out as 0.
            v = pick(0, 2) == 0 ? 0.0 : entry();
        }
        if (pick(0, 1) == 0) {
            m.m[8] = 1.0;
        }
        return m;
    }

private:
    std::mt19937 random_;
};

// Every row an image hands out lies inside its block; touching each pixel
// byte of each row proves it under the sanitizer.
void checkImage(DibImage& image) {
    if (image.pixels() == nullptr) {
        ASSERT_FALSE(image.hasRows());
        return;
    }
    ASSERT_TRUE(image.hasRows());
    ASSERT_GE(image.width(), 0);
    ASSERT_GE(image.height(), 0);
    const int64_t stride = rowStride(image.width());
    ASSERT_GE(static_cast<int64_t>(image.imageSize()), image.height() * stride);
    for (int32_t y = 0; y < image.height(); ++y) {
        uint8_t* row = image.row(y);
        // Rows are stored bottom-up: with height 3, row 0 starts two strides into the block and
        // row 2 at its beginning.
        ASSERT_EQ(row, image.pixels() + (image.height() - 1 - y) * stride);
        for (int64_t i = 0; i < 3 * static_cast<int64_t>(image.width()); ++i) {
            // Adding 1 both reads and writes the byte, and 255 wraps to 0. The images stay
            // changed, so later rounds work on moving contents.
            row[i] = static_cast<uint8_t>(row[i] + 1);
        }
    }
    // The last byte can lie beyond the final row when the size is padded, so the row loop does not
    // reach it. At size 0 the index would be -1.
    if (image.imageSize() > 0) {
        image.pixels()[image.imageSize() - 1] ^= 0x55;
    }
}

TEST(ImageRandom, OddHeadersAndMatricesStayInsideTheBlocks) {
    Chaos chaos(20261222);
    // The images live through all rounds, so whatever one operation leaves is input to the next.
    // a, b and c are picked independently and may be the same object, which also exercises aliased
    // arguments.
    std::array<DibImage, 4> images;
    for (int round = 0; round < 20000; ++round) {
        DibImage& a = images[static_cast<size_t>(chaos.pick(0, 3))];
        DibImage& b = images[static_cast<size_t>(chaos.pick(0, 3))];
        DibImage& c = images[static_cast<size_t>(chaos.pick(0, 3))];
        const int op = chaos.pick(0, 10);
        SCOPED_TRACE(testing::Message() << "round " << round << " op " << op);
        switch (op) {
            case 0: {
                const BitmapInfo info = chaos.header();
                const int result = a.setHeader(info);
                EXPECT_EQ(result == 0, a.pixels() != nullptr);
                EXPECT_EQ(std::memcmp(a.header(), &info, sizeof info), 0);
                break;
            }
            case 1: {
                const BitmapInfo info = chaos.header();
                DibImage constructed(&info);
                checkImage(constructed);
                // The temporary dies at the end of this case, before the images are checked. If a
                // still used its block, those checks would touch freed memory.
                a.setHeader(constructed);
                break;
            }
            case 2: {
                // The remainder keeps the sign: the smallest int32 gives 0, the next one -63, and
                // the largest 63.
                const int result = a.create(chaos.side(), chaos.side() % 64);
                EXPECT_EQ(result == 0, a.pixels() != nullptr);
                break;
            }
            case 3:
                a.create(chaos.pick(0, 40), chaos.pick(0, 40));
                break;
            case 4:
                a.copyFrom(b);
                if (a.pixels() != nullptr && b.pixels() != nullptr) {
                    EXPECT_EQ(std::memcmp(a.pixels(), b.pixels(), static_cast<size_t>(a.imageSize())), 0);
                }
                break;
            case 5:
                if (chaos.pick(0, 3) == 0) {
                    a.reset();
                } else {
                    EXPECT_EQ(a.clear() == 0, a.pixels() != nullptr);
                }
                break;
            case 6:
            case 7:
                warpImage(a, b, chaos.matrix());
                break;
            case 8:
                // Brings the extremes into a workable range: the largest int32 becomes 47 and the
                // smallest -48.
                resizeImage(a, b, chaos.side() % 80, chaos.side() % 80);
                break;
            default:
                compositeMaskedGrey(a, b, c);
                break;
        }
        for (DibImage& image : images) {
            checkImage(image);
        }
        // A failed ASSERT in checkImage returns only from checkImage, so the loop has to stop
        // itself here.
        if (HasFatalFailure()) {
            return;
        }
    }
}

}  // namespace
