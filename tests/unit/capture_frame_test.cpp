/*
 * Tests how a frame gets from a fake camera into an image through CaptureGraph. The fixture opens
 * a graph on one 24-bit camera, and the tests choose the frame the fake has buffered and the state
 * of the image before the grab. When the image's byte size differs from the device's, the grab
 * first gives it the device's header and a new block, then copies. The cases cover what is left in
 * the image when the allocation or the copy fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/capture_graph.h"
#include "image/dib_image.h"
#include "tests/fake/fake_log.h"
#include "tests/fake/fake_message_box.h"
#include "tests/fake/fake_video_devices.h"
#include "tests/fake/fake_window_system.h"
#include "tests/support/array_allocations.h"
#include "tests/support/bitmap_headers.h"
#include "tests/support/image_bytes.h"

namespace {

// Values wrap at 256. The i / 251 term keeps them from repeating every 256 bytes: with seed 7,
// byte 0 is 7 and byte 256 is 8, so a shifted copy shows.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + i / 251);
    return bytes;
}

class FrameGrabTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::resetAll();
        fake::Camera cam;
        cam.name = "Cam";
        cam.format = fake::rgb24Format(kWidth, kHeight);
        fake::addCamera(cam);
        // Queued before open(), which asks through a message box.
        fake::queueMessageBoxAnswer(IDYES);
        graph = std::make_unique<CaptureGraph>();
        ASSERT_EQ(graph->open(1), 1);
        frameBytes = static_cast<size_t>(graph->frameSize(0));
        // 240 rows of 968 bytes, 232320 in all.
        ASSERT_EQ(frameBytes, static_cast<size_t>(kHeight * rowStride(kWidth)));
        frame = pattern(frameBytes, 7);
        // Clears what opening logged, so that tests see the calls of their own grabs.
        fake::clearCalls();
    }
    void TearDown() override {
        // The graph has to let go of its video objects before they are counted.
        graph.reset();
        EXPECT_EQ(fake::liveVideoObjects(), 0);
        EXPECT_EQ(fake::videoFaults(), 0) << fake::lastVideoFault();
    }

    void expectDeviceShape(const DibImage& image) const {
        // Compares the whole header byte by byte, not just width and height. The graph must still
        // be open.
        EXPECT_EQ(std::memcmp(image.header(), &graph->devices[0].bitmapInfo, sizeof(BitmapInfo)), 0);
        EXPECT_NE(image.pixels(), nullptr);
        EXPECT_TRUE(image.hasRows());
    }

    static constexpr int32_t kWidth = 322;  // rows padded to 968 bytes
    static constexpr int32_t kHeight = 240;
    std::unique_ptr<CaptureGraph> graph;
    size_t frameBytes = 0;
    std::vector<uint8_t> frame;
};

TEST_F(FrameGrabTest, ImageWithoutBlockIsShapedThenFilled) {
    DibImage image;
    fake::setLatestFrame(0, frame);
    // One call does both steps, and the log shows a single copy of exactly the block's size.
    EXPECT_EQ(graph->grabFrame(0, image), 0);
    expectDeviceShape(image);
    EXPECT_EQ(image.width(), kWidth);
    EXPECT_EQ(image.height(), kHeight);
    EXPECT_EQ(blockOf(image), frame);
    EXPECT_EQ(fake::callsStartingWith("copyCurrentFrame"),
              std::vector<std::string>{"copyCurrentFrame grabber0 " + std::to_string(frameBytes) + " -> 0"});
}

TEST_F(FrameGrabTest, ByteSizeMismatchReshapesAndLosesTheOldPicture) {
    struct Case {
        const char* what;
        bool haveFrame;
        bool allocationFails;
        int result;
    };
    // In this order: the latest frame, once there, stays for the later cases.
    const Case cases[] = {
        {"no frame yet", false, false, -1},
        {"new block cannot be allocated", true, true, -1},
        {"frame copied", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DibImage image;
        // 60 rows of 300 bytes make 18000, far from the device's 232320, so the grab has to
        // reshape.
        ASSERT_EQ(image.create(100, 60), 0);
        fillBlock(image, 0xAB);
        if (c.haveFrame) fake::setLatestFrame(0, frame);
        // Set after create(), and for the device's block size, so it hits the reshaping.
        if (c.allocationFails) support::failArrayAllocations(frameBytes);
        fake::clearCalls();

        EXPECT_EQ(graph->grabFrame(0, image), c.result);
        if (c.allocationFails) {
            EXPECT_EQ(image.pixels(), nullptr);
            // Without a block there is nowhere to copy to, so the copy must not even be tried.
            EXPECT_TRUE(fake::callsStartingWith("copyCurrentFrame").empty());
        } else {
            // This includes the case without a frame: the image is reshaped even though the grab
            // returns -1.
            expectDeviceShape(image);
        }
        if (c.result == 0) {
            EXPECT_EQ(blockOf(image), frame);
        }
        // Ends the forced failure, or it could reach into the next case.
        support::resetMemory();
    }
}

TEST_F(FrameGrabTest, SameByteSizeWithAnotherShapeIsFilledUnshaped) {
    // 240 rows of 968 bytes hold as many bytes as 484 rows of 480.
    DibImage image;
    // Rows of 480 bytes.
    const BitmapInfo other = rgb24Info(160, static_cast<int32_t>(frameBytes / 480), static_cast<uint32_t>(frameBytes));
    ASSERT_EQ(frameBytes % 480, 0u);
    ASSERT_EQ(image.setHeader(other), 0);
    const uint8_t* block = image.pixels();
    fake::setLatestFrame(0, frame);

    // Equal byte size is enough for the copy. The image keeps its own 160x484 header and its
    // block, and just the bytes change.
    EXPECT_EQ(graph->grabFrame(0, image), 0);
    EXPECT_EQ(image.pixels(), block);
    EXPECT_EQ(std::memcmp(image.header(), &other, sizeof other), 0);
    EXPECT_EQ(blockOf(image), frame);
}

TEST_F(FrameGrabTest, NoCopyLeavesAMatchingImageAsItWas) {
    struct Case {
        const char* what;
        std::vector<uint8_t> latest;  // empty: nothing buffered yet
    };
    const Case cases[] = {
        {"before the first frame", {}},
        {"frame larger than the recorded size", pattern(frameBytes + 4, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DibImage image;
        ASSERT_EQ(graph->shapeImage(0, image), 0);
        fillBlock(image, 0x11);
        const uint8_t* block = image.pixels();
        // A copy of the bytes, since the grab works on the block itself.
        const std::vector<uint8_t> before = blockOf(image);
        if (!c.latest.empty()) fake::setLatestFrame(0, c.latest);

        // Both a missing frame and one 4 bytes too long give -1 and leave every byte as it was.
        EXPECT_EQ(graph->grabFrame(0, image), -1);
        EXPECT_EQ(image.pixels(), block);
        expectDeviceShape(image);
        EXPECT_EQ(blockOf(image), before);
    }
}

TEST_F(FrameGrabTest, ShapingReplacesTheBlockEvenWhenTheFormatMatches) {
    DibImage image;
    ASSERT_EQ(graph->shapeImage(0, image), 0);
    expectDeviceShape(image);
    fillBlock(image, 0x22);

    // Proof that a new block is sought: when it cannot be had, none is left.
    support::failArrayAllocations(frameBytes);
    // The old block is gone although the format matched, so callers must not count on the old
    // picture after a failure.
    EXPECT_EQ(graph->shapeImage(0, image), -1);
    EXPECT_EQ(image.pixels(), nullptr);

    // The next grab shapes it again and fills it.
    fake::setLatestFrame(0, frame);
    EXPECT_EQ(graph->grabFrame(0, image), 0);
    expectDeviceShape(image);
    EXPECT_EQ(blockOf(image), frame);
}

TEST_F(FrameGrabTest, ShapedImageIsBlackUntilTheFirstFrame) {
    // Goes before resetAll(), because the graph still holds objects of the fake.
    graph.reset();
    fake::resetAll();
    fake::Camera cam;
    cam.format = fake::rgb24Format(8, 4);  // small, so the freed block is handed out again
    fake::addCamera(cam);
    fake::queueMessageBoxAnswer(IDYES);
    CaptureGraph small;
    ASSERT_EQ(small.open(1), 1);
    const size_t bytes = static_cast<size_t>(small.frameSize(0));
    for (int round = 0; round < 3; ++round) {
        DibImage image;
        ASSERT_EQ(image.create(8, 4), 0);
        // Leaves bytes other than zero in memory that the next block may reuse, so the zeros below
        // must have been written.
        fillBlock(image, 0x22);
        EXPECT_EQ(small.shapeImage(0, image), 0);
        EXPECT_EQ(blockOf(image), std::vector<uint8_t>(bytes, 0));
        fillBlock(image, 0x33);
        image.reset();
        // The image has no block, so the grab shapes it before it fails for want of a frame. That
        // block must be black too.
        EXPECT_EQ(small.grabFrame(0, image), -1);
        EXPECT_EQ(blockOf(image), std::vector<uint8_t>(bytes, 0));
    }
}

TEST_F(FrameGrabTest, UnusableFormatNeverCopiesPastTheImage) {
    graph.reset();
    fake::resetAll();
    fake::Camera cam;
    cam.format = fake::rgb24Format(kWidth, kHeight);
    cam.format.biSizeImage = 16;  // far short of the rows
    fake::addCamera(cam);
    fake::queueMessageBoxAnswer(IDYES);
    CaptureGraph unusable;
    ASSERT_EQ(unusable.open(1), 1);
    // A full frame is waiting, so the -1 below comes from the format and not from a missing frame.
    fake::setLatestFrame(0, frame);

    DibImage image;
    EXPECT_EQ(unusable.grabFrame(0, image), -1);
    // The image is left without any size, and the device reports a frame size of 0.
    EXPECT_EQ(image.imageSize(), 0);
    EXPECT_EQ(unusable.frameSize(0), 0);
}

}  // namespace
