// Allocation failures of the pixel block and the row table, one block failed
// by its exact size through the program's replaced array operator new.
#include <gtest/gtest.h>

#include <cstring>

#include "image/dib_image.h"
#include "tests/support/array_allocations.h"
#include "tests/support/bitmap_headers.h"

namespace {

// Checks what an image is left with when the array allocation of its pixel block or of its row
// table fails. Each test arms a failure for one exact byte count, shapes an image through create,
// setHeader, the constructor or copyFrom, and reads the state back. Whichever block was missing,
// the header stays and both pixels and rows are gone. The armed size is state outside the image,
// so TearDown calls resetMemory after each test.
class ImageAllocation : public testing::Test {
protected:
    void TearDown() override { support::resetMemory(); }
};

constexpr std::size_t kPixelBytes = 230400;
// 240 pointers, 1920 bytes where a pointer has 8. It must differ from kPixelBytes, since the size
// alone picks the allocation that fails.
constexpr std::size_t kRowTableBytes = 240 * sizeof(uint8_t*);

TEST_F(ImageAllocation, EveryShapingCallReportsAMissingBlock) {
    struct Case {
        const char* name;
        std::size_t failing;
    };
    const Case cases[] = {{"pixel block", kPixelBytes}, {"row table", kRowTableBytes}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BitmapInfo info = rgb24Info(320, 240);

        DibImage created;
        support::failArrayAllocations(c.failing);
        EXPECT_EQ(created.create(320, 240), -1);
        EXPECT_EQ(created.width(), 320);
        EXPECT_EQ(created.imageSize(), 230400);
        EXPECT_EQ(created.pixels(), nullptr);
        EXPECT_FALSE(created.hasRows());
        EXPECT_EQ(created.clear(), -1);

        DibImage set;
        support::failArrayAllocations(c.failing);
        EXPECT_EQ(set.setHeader(info), -1);
        EXPECT_EQ(std::memcmp(set.header(), &info, sizeof info), 0);
        EXPECT_EQ(set.pixels(), nullptr);
        EXPECT_FALSE(set.hasRows());

        // A constructor returns no code, so the null block and the missing rows are the sign of
        // failure here.
        support::failArrayAllocations(c.failing);
        const DibImage constructed(&info);
        EXPECT_EQ(std::memcmp(constructed.header(), &info, sizeof info), 0);
        EXPECT_EQ(constructed.pixels(), nullptr);
        EXPECT_FALSE(constructed.hasRows());
    }
}

TEST_F(ImageAllocation, SameHeaderAgainKeepsTheMissingBlock) {
    // Only a change of image size brings a new allocation.
    DibImage image;
    support::failArrayAllocations(kPixelBytes);
    ASSERT_EQ(image.create(320, 240), -1);
    EXPECT_EQ(image.create(320, 240), -1);
    EXPECT_EQ(image.pixels(), nullptr);
    // reset brings the image size back to 0, so the next create sees a change and allocates. It
    // succeeds because the armed failure was spent on the first create.
    image.reset();
    EXPECT_EQ(image.create(320, 240), 0);
    EXPECT_NE(image.pixels(), nullptr);
    EXPECT_TRUE(image.hasRows());
}

TEST_F(ImageAllocation, CopyFromIntoImageWithoutBlockCopiesHeaderOnly) {
    DibImage other;
    ASSERT_EQ(other.create(320, 240), 0);
    std::memset(other.pixels(), 7, kPixelBytes);
    DibImage image;
    // Armed after other has its block of the same size; any earlier, the failure would hit other
    // instead.
    support::failArrayAllocations(kPixelBytes);
    EXPECT_EQ(&image.copyFrom(other), &image);
    EXPECT_EQ(std::memcmp(image.header(), other.header(), sizeof(BitmapInfo)), 0);
    EXPECT_EQ(image.pixels(), nullptr);
    EXPECT_FALSE(image.hasRows());
}

TEST_F(ImageAllocation, RowTableFailureOnReshapeDropsTheBlock) {
    // Same image size, new shape: the block stays but the rows are rebuilt.
    DibImage image;
    ASSERT_EQ(image.create(320, 240), 0);
    BitmapInfo turned = rgb24Info(320, 240);
    turned.bmiHeader.biWidth = 240;
    turned.bmiHeader.biHeight = 320;
    // Turned, a row takes 720 bytes and 320 rows again make 230400, so no pixel block is requested
    // and the new table of 320 pointers is what fails.
    support::failArrayAllocations(320 * sizeof(uint8_t*));
    EXPECT_EQ(image.setHeader(turned), -1);
    EXPECT_EQ(image.width(), 240);
    EXPECT_EQ(image.pixels(), nullptr);
    EXPECT_FALSE(image.hasRows());
}

}  // namespace
