/*
 * Checks how DibImage ties its header, pixel block and row table together. create, setHeader,
 * copyFrom and the constructor store a header and then either give the image a block with a
 * bottom-up row table or, if the rows would not fit the stated size, leave it with neither. A
 * block is kept when the image size stays the same and the new header is usable, and replaced when
 * the size changes. expectRowTable and expectBlockKept state these rules for the tests, and
 * fillPattern supplies bytes that make lost or stale contents visible.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "image/dib_image.h"
#include "tests/support/bitmap_headers.h"
#include "tests/support/image_bytes.h"

namespace {

// Fills the whole block, padding included. Values step by 7 modulo 256 and so repeat after 256
// bytes; another seed shifts all of them, which tells the contents of two images apart.
void fillPattern(DibImage& image, uint8_t seed) {
    for (int32_t i = 0; i < image.imageSize(); ++i) {
        image.pixels()[i] = static_cast<uint8_t>(seed + i * 7);
    }
}

// The image keeps its block, and the bytes in it, through `change`.
template <typename Change>
void expectBlockKept(DibImage& image, Change change) {
    const uint8_t* block = image.pixels();
    const std::vector<uint8_t> before = blockOf(image);
    change();
    EXPECT_EQ(image.pixels(), block);
    EXPECT_EQ(blockOf(image), before);
}

// Row 0 is the top of the picture and lies last in memory. For 3x5 with stride 12, row 0 starts at
// byte 48 and row 4 at byte 0. With height 0 just the block and hasRows are checked. A failed
// ASSERT leaves this helper, not the calling test.
void expectRowTable(const DibImage& image, int64_t stride) {
    ASSERT_NE(image.pixels(), nullptr);
    ASSERT_TRUE(image.hasRows());
    for (int32_t y = 0; y < image.height(); ++y) {
        EXPECT_EQ(image.row(y), image.pixels() + (image.height() - 1 - y) * stride) << "row " << y;
    }
}

TEST(DibImage, EmptyConstructionHasNothing) {
    const DibImage fromNothing;
    const DibImage fromNull(nullptr);
    for (const DibImage* image : {&fromNothing, &fromNull}) {
        const BitmapInfo zero{};
        EXPECT_EQ(std::memcmp(image->header(), &zero, sizeof zero), 0);
        EXPECT_EQ(image->pixels(), nullptr);
        EXPECT_FALSE(image->hasRows());
    }
}

// Lets the address of the object serve as the address of its header; a member placed ahead of the
// header would break that.
TEST(DibImage, HeaderLiesAtTheStartOfTheObject) {
    DibImage image;
    EXPECT_EQ(static_cast<const void*>(image.header()), static_cast<const void*>(&image));
}

TEST(DibImage, CreateSetsStrideSizeAndTopDownRows) {
    struct Case {
        int32_t width;
        int32_t height;
        int64_t stride;
    };
    // The stride is three bytes a pixel rounded up to a multiple of 4: width 321 needs 963 and
    // gets 964, 322 needs 966 and gets 968, 323 needs 969 and gets 972.
    const Case cases[] = {{1, 1, 4},   {1, 3, 4},     {2, 2, 8},     {3, 5, 12},   {320, 240, 960},
                          {321, 2, 964}, {322, 3, 968}, {323, 4, 972}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        DibImage image;
        EXPECT_EQ(image.create(c.width, c.height), 0);
        EXPECT_EQ(image.width(), c.width);
        EXPECT_EQ(image.height(), c.height);
        EXPECT_EQ(image.imageSize(), c.height * c.stride);
        expectRowTable(image, c.stride);
    }
}

TEST(DibImage, CreateWritesTheFixedHeaderFields) {
    DibImage image;
    ASSERT_EQ(image.create(320, 240), 0);
    const BitmapInfoHeader& h = image.header()->bmiHeader;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biSizeImage, 230400u);
    EXPECT_EQ(h.biXPelsPerMeter, 0);
    EXPECT_EQ(h.biYPelsPerMeter, 0);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(h.biClrImportant, 0u);
    const RgbQuad& colour = image.header()->bmiColors[0];
    // The OR of the four bytes is zero only if all of them are.
    EXPECT_EQ(colour.rgbBlue | colour.rgbGreen | colour.rgbRed | colour.rgbReserved, 0);
    EXPECT_EQ(image.row(0), image.pixels() + 239 * 960);
    EXPECT_EQ(image.row(239), image.pixels());
}

TEST(DibImage, CreatingTheSameShapeAgainKeepsBlockAndPixels) {
    DibImage image;
    ASSERT_EQ(image.create(320, 240), 0);
    fillPattern(image, 3);
    const uint8_t* top = image.row(0);
    expectBlockKept(image, [&] { EXPECT_EQ(image.create(320, 240), 0); });
    EXPECT_EQ(image.row(0), top);
}

TEST(DibImage, SameSizeOtherShapeKeepsBlockAndRebuildsRows) {
    DibImage image;
    ASSERT_EQ(image.create(320, 240), 0);
    fillPattern(image, 5);
    // 240 * 3 * 320 and 320 * 3 * 240 are both 230400, so the block can stay. The row table
    // cannot: its stride falls from 960 to 720 and there are 80 more rows.
    expectBlockKept(image, [&] { EXPECT_EQ(image.setHeader(rgb24Info(240, 320, 230400)), 0); });
    expectRowTable(image, 720);
}

TEST(DibImage, OtherSizeSameShapeReallocatesAndRebuildsRows) {
    // A padded device header: the image size grows past what the rows need.
    DibImage image;
    ASSERT_EQ(image.create(321, 2), 0);
    // Two rows of 964 need 1928 bytes, and the header asks for 4000. The stride still follows from
    // the width, so the extra 2072 bytes lie after the rows.
    EXPECT_EQ(image.setHeader(rgb24Info(321, 2, 4000)), 0);
    EXPECT_EQ(image.imageSize(), 4000);
    expectRowTable(image, 964);
    // The whole new block is ours (the sanitizer build checks the extent).
    EXPECT_EQ(image.clear(), 0);
    EXPECT_EQ(image.pixels()[3999], 0);
}

TEST(DibImage, SetHeaderCopiesAllFortyFourBytes) {
    // The 40-byte info header and one 4-byte colour entry make the 44. The fields set below are
    // ones that create leaves at 0, so a header rebuilt from width and height alone would fail the
    // comparison.
    BitmapInfo info = rgb24Info(3, 2, 24);
    info.bmiHeader.biXPelsPerMeter = 2835;
    info.bmiHeader.biClrImportant = 9;
    info.bmiColors[0] = RgbQuad{1, 2, 3, 4};
    DibImage image;
    EXPECT_EQ(image.setHeader(info), 0);
    EXPECT_EQ(std::memcmp(image.header(), &info, sizeof info), 0);
}

TEST(DibImage, SetHeaderFromImageTakesHeaderOnly) {
    DibImage other;
    ASSERT_EQ(other.create(5, 4), 0);
    fillPattern(other, 11);
    const std::vector<uint8_t> otherBytes = blockOf(other);
    DibImage image;
    EXPECT_EQ(image.setHeader(other), 0);
    EXPECT_EQ(std::memcmp(image.header(), other.header(), sizeof(BitmapInfo)), 0);
    // The two images must not share a block or rows; otherwise a write to one would change the
    // other.
    EXPECT_NE(image.pixels(), other.pixels());
    EXPECT_NE(image.row(0), other.row(0));
    expectRowTable(image, 16);
    EXPECT_EQ(blockOf(other), otherBytes);
}

// Size 0 equals the size already stored, so no block is made and the call reports -1.
// ZeroByteBlockIsABlock shows the other path, where the size changes to 0.
TEST(DibImage, SameSizeWithoutBlockStaysWithoutBlock) {
    // An empty image has image size 0: a header of size 0 changes nothing.
    DibImage image;
    EXPECT_EQ(image.setHeader(rgb24Info(0, 0, 0)), -1);
    EXPECT_EQ(image.pixels(), nullptr);
    EXPECT_FALSE(image.hasRows());
    // After reset as well.
    ASSERT_EQ(image.create(2, 2), 0);
    image.reset();
    EXPECT_EQ(image.setHeader(rgb24Info(0, 7, 0)), -1);
    EXPECT_EQ(image.pixels(), nullptr);
    EXPECT_FALSE(image.hasRows());
}

TEST(DibImage, HeadersWhoseRowsLeaveTheBlockAreRefused) {
    const uint32_t huge = static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) + 1u;
    struct Case {
        const char* name;
        BitmapInfo info;
    };
    // 321x2 needs 1928 bytes, so 1927 is refused. Width 0x10000000 gives a stride of 0x30000000,
    // and three such rows need 0x90000000, above the stated 0x7FFFFFFF. In the last case the
    // product is about 1.38e19, more than a signed 64-bit integer holds, so the check must not
    // rely on that product.
    const Case cases[] = {
        {"image size 0 from a device", rgb24Info(320, 240, 0)},
        {"one byte short", rgb24Info(321, 2, 1927)},
        {"top-down height", rgb24Info(320, -240, 230400)},
        {"negative width", rgb24Info(-320, 240, 230400)},
        {"size beyond the signed range", rgb24Info(320, 240, huge)},
        {"rows beyond the largest size", rgb24Info(0x10000000, 3, 0x7FFFFFFFu)},
        {"rows beyond 64 bits",
         rgb24Info(std::numeric_limits<int32_t>::max() - 3, std::numeric_limits<int32_t>::max(), 4192)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DibImage fresh;
        EXPECT_EQ(fresh.setHeader(c.info), -1);
        // A refused header is still stored in full; the return value and the missing block tell
        // that it was refused.
        EXPECT_EQ(std::memcmp(fresh.header(), &c.info, sizeof c.info), 0);
        EXPECT_EQ(fresh.pixels(), nullptr);
        EXPECT_FALSE(fresh.hasRows());
        EXPECT_EQ(fresh.clear(), -1);

        // An image that had a block must lose it. The top-down and negative-width cases state
        // 230400, the size this image already has, so an equal size alone must not keep the old
        // block.
        DibImage shaped;
        ASSERT_EQ(shaped.create(320, 240), 0);
        EXPECT_EQ(shaped.setHeader(c.info), -1);
        EXPECT_EQ(shaped.pixels(), nullptr);
        EXPECT_FALSE(shaped.hasRows());

        // A constructor returns no status, so the caller learns of the refusal from pixels() or
        // hasRows().
        const DibImage constructed(&c.info);
        EXPECT_EQ(constructed.width(), c.info.bmiHeader.biWidth);
        EXPECT_EQ(constructed.pixels(), nullptr);
        EXPECT_FALSE(constructed.hasRows());

        // The header a refused one hands on is refused again.
        DibImage taker;
        EXPECT_EQ(taker.setHeader(constructed), -1);
        EXPECT_EQ(taker.pixels(), nullptr);
    }
}

// The refused header leaves 230400 as the stored size with no block behind it. The next header has
// the same size, and that must not be taken as a sign that a block is already there.
TEST(DibImage, UsableHeaderAfterRefusedOneOfSameSizeGetsBlock) {
    DibImage image;
    ASSERT_EQ(image.setHeader(rgb24Info(320, -240, 230400)), -1);
    EXPECT_EQ(image.setHeader(rgb24Info(320, 240, 230400)), 0);
    expectRowTable(image, 960);
}

TEST(DibImage, ConstructionFromUsableHeaderShapes) {
    const BitmapInfo info = rgb24Info(322, 3, 2904);
    const DibImage image(&info);
    EXPECT_EQ(std::memcmp(image.header(), &info, sizeof info), 0);
    expectRowTable(image, 968);
}

TEST(DibImage, ZeroByteBlockIsABlock) {
    // From a shaped image, so that the image size changes to 0.
    struct Case {
        int32_t width;
        int32_t height;
    };
    // 0x4 has stride 0, so its four rows all start at the block's first byte; 4x0 has stride 12
    // but no rows. Both differ from an image without a block: pixels() is not null and clear
    // returns 0 instead of -1.
    const Case cases[] = {{0, 4}, {4, 0}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        DibImage image;
        ASSERT_EQ(image.create(1, 1), 0);
        EXPECT_EQ(image.create(c.width, c.height), 0);
        EXPECT_EQ(image.imageSize(), 0);
        EXPECT_NE(image.pixels(), nullptr);
        expectRowTable(image, rowStride(c.width));
        EXPECT_EQ(image.clear(), 0);
    }
}

TEST(DibImage, CopyFromGivesAnExactCopyInOwnBlocks) {
    struct Case {
        int32_t fromWidth, fromHeight;  // destination's shape before
        int32_t width, height;          // the other image's shape
    };
    // The destinations are an empty image, a larger one, one of the same shape, and one of equal
    // size but other shape, which may keep its block yet needs new rows. The seeds 17 and 99
    // differ, so bytes left over from the destination would show.
    const Case cases[] = {{0, 0, 7, 3}, {320, 240, 321, 2}, {2, 2, 2, 2}, {240, 320, 320, 240}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fromWidth << "x" << c.fromHeight << " <- " << c.width << "x"
                                        << c.height);
        DibImage other;
        ASSERT_EQ(other.create(c.width, c.height), 0);
        fillPattern(other, 17);
        DibImage image;
        if (c.fromWidth > 0) {
            ASSERT_EQ(image.create(c.fromWidth, c.fromHeight), 0);
            fillPattern(image, 99);
        }
        EXPECT_EQ(&image.copyFrom(other), &image);
        EXPECT_EQ(std::memcmp(image.header(), other.header(), sizeof(BitmapInfo)), 0);
        EXPECT_NE(image.pixels(), other.pixels());
        EXPECT_EQ(blockOf(image), blockOf(other));
        expectRowTable(image, rowStride(c.width));
    }
}

TEST(DibImage, CopyFromItselfChangesNothing) {
    DibImage image;
    ASSERT_EQ(image.create(5, 3), 0);
    fillPattern(image, 1);
    // Source and destination are the same block here, so releasing or clearing it before copying
    // would lose the pixels.
    expectBlockKept(image, [&] { EXPECT_EQ(&image.copyFrom(image), &image); });
    expectRowTable(image, 16);
}

// The destination starts with a usable 4x4 block and must give it up, because old pixels under the
// new header would not match its shape.
TEST(DibImage, CopyFromImageWithoutBlockTakesHeaderOnly) {
    const BitmapInfo refused = rgb24Info(320, -240, 230400);
    const DibImage other(&refused);
    DibImage image;
    ASSERT_EQ(image.create(4, 4), 0);
    image.copyFrom(other);
    EXPECT_EQ(std::memcmp(image.header(), &refused, sizeof refused), 0);
    EXPECT_EQ(image.pixels(), nullptr);
    EXPECT_FALSE(image.hasRows());
}

TEST(DibImage, ClearZeroesEveryByteIncludingPadding) {
    DibImage image;
    // Without a block there is nothing to zero, and clear reports -1.
    EXPECT_EQ(image.clear(), -1);
    ASSERT_EQ(image.create(321, 3), 0);
    fillPattern(image, 200);
    EXPECT_EQ(image.clear(), 0);
    EXPECT_EQ(blockOf(image), std::vector<uint8_t>(static_cast<size_t>(3 * 964), 0));
}

TEST(DibImage, ResetEmptiesTheImage) {
    BitmapInfo info = rgb24Info(7, 5, 5 * 24);
    // The colour entry is set to non-zero bytes so that the comparison with a zero header also
    // covers the part after the 40-byte info header.
    info.bmiColors[0] = RgbQuad{9, 9, 9, 9};
    DibImage image(&info);
    ASSERT_NE(image.pixels(), nullptr);
    image.reset();
    const BitmapInfo zero{};
    EXPECT_EQ(std::memcmp(image.header(), &zero, sizeof zero), 0);
    EXPECT_EQ(image.width(), 0);
    EXPECT_EQ(image.height(), 0);
    EXPECT_EQ(image.imageSize(), 0);
    EXPECT_EQ(image.pixels(), nullptr);
    EXPECT_FALSE(image.hasRows());
    EXPECT_EQ(image.clear(), -1);
    // Shaping again after reset works as on a new image.
    EXPECT_EQ(image.create(7, 5), 0);
    expectRowTable(image, 24);
}

TEST(DibImage, CreateOfUnrepresentableShapeIsRefused) {
    struct Case {
        int32_t width;
        int32_t height;
    };
    // Both sides negative are refused although -12 * -4 is a positive 48. 30000x30000 needs 2.7e9
    // bytes, above the signed 32-bit limit of 2147483647. 0x40000000 by 4 needs 0x300000000, whose
    // low 32 bits are zero, so a 32-bit product would look like an empty image.
    const Case cases[] = {{-1, 1}, {1, -1}, {-4, -4}, {std::numeric_limits<int32_t>::min(), 1}, {100000, 100000},
                          {30000, 30000}, {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()},
                          {0x40000000, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        DibImage image;
        EXPECT_EQ(image.create(c.width, c.height), -1);
        EXPECT_EQ(image.pixels(), nullptr);
        EXPECT_FALSE(image.hasRows());
    }
}

}  // namespace
