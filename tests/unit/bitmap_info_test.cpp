/*
 * Checks the padding of 24-bit rows and the number of the audio block message.
 */
#include <gtest/gtest.h>

#include "image/bitmap_info.h"
#include "platform/port.h"

namespace {

TEST(RowStride, RoundsThreeBytesPerPixelUpToFour) {
    struct Case {
        int64_t width;
        int64_t stride;
    };
    // Width 321 needs 963 bytes and is padded to 964; 320 needs 960 and no padding.
    const Case cases[] = {{0, 0}, {1, 4}, {2, 8}, {3, 12}, {4, 12}, {320, 960}, {321, 964}, {322, 968}, {323, 972}};
    for (const Case& c : cases) {
        EXPECT_EQ(rowStride(c.width), c.stride) << "width " << c.width;
        EXPECT_EQ(rowStride(c.width) % 4, 0) << "width " << c.width;
    }
}

TEST(PortVocabulary, AudioBlockIsPrivateMessageTen) {
    // WM_USER is 0x400, and ten more is 0x40A.
    EXPECT_EQ(WM_AUDIOBLOCK, 0x40Au);
}

}  // namespace
