// The desktop backend's cameras, against the virtual camera plugin: the
// devices in the order offered, the connected format as a DIB header, and
// frames copied bottom-up, whole or not at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "backend_environment.h"
#include "platform/port.h"

namespace {

struct Header {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t rest[4];
};
static_assert(sizeof(Header) == 40);

// One camera taken the way the core takes it: the first device, bound, its
// chain built and running.
class Camera {
public:
    explicit Camera(const std::string& devices) {
        backend_test::offerCameras(devices);
        port::videoInitialize();
        enumerator_ = port::createDeviceEnumerator();
        monikers_ = port::enumerateVideoInputs(enumerator_);
        port::Moniker moniker = nullptr;
        if (monikers_ == nullptr || port::nextMoniker(monikers_, moniker) != 0) {
            return;
        }
        device_ = port::bindMoniker(moniker);
        port::release(moniker);
        graph_ = port::createGraph();
        port::buildChain(graph_, device_, chain_);
        port::setBufferSamples(chain_.grabber, true);
        control_ = port::queryMediaControl(graph_);
        port::runGraph(control_);
    }

    ~Camera() {
        port::stopGraph(control_);
        port::setBufferSamples(chain_.grabber, false);
        port::release(chain_.grabber);
        port::release(chain_.grabberFilter);
        port::release(chain_.builder);
        port::release(device_);
        port::release(control_);
        port::release(graph_);
        port::release(monikers_);
        port::release(enumerator_);
    }

    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    port::Grabber grabber() const { return chain_.grabber; }

private:
    port::DeviceEnumerator enumerator_ = nullptr;
    port::MonikerEnum monikers_ = nullptr;
    port::Filter device_ = nullptr;
    port::Graph graph_ = nullptr;
    port::MediaControl control_ = nullptr;
    port::Chain chain_;
};

std::vector<std::string> offeredNames(const std::string& devices) {
    backend_test::offerCameras(devices);
    port::videoInitialize();
    std::vector<std::string> names;
    port::DeviceEnumerator enumerator = port::createDeviceEnumerator();
    port::MonikerEnum monikers = port::enumerateVideoInputs(enumerator);
    port::Moniker moniker = nullptr;
    while (monikers != nullptr && port::nextMoniker(monikers, moniker) == 0) {
        std::string name;
        EXPECT_EQ(port::readFriendlyName(moniker, name), 0);
        names.push_back(name);
        port::release(moniker);
    }
    port::release(monikers);
    port::release(enumerator);
    return names;
}

TEST(DesktopVideo, NoCameraMeansNoEnumeration) {
    backend_test::offerCameras("");
    port::videoInitialize();
    port::DeviceEnumerator enumerator = port::createDeviceEnumerator();
    ASSERT_NE(enumerator, nullptr);
    EXPECT_EQ(port::enumerateVideoInputs(enumerator), nullptr);
    port::release(enumerator);
}

TEST(DesktopVideo, CamerasAreOfferedInTheirOrderUnderTheirDisplayNames) {
    const std::vector<std::string> names =
        offeredNames("Front camera,320x240,30,ff0000;カメラ 2,64x48,15,00ff00;Third,32x32,30,0000ff");
    EXPECT_EQ(names, (std::vector<std::string>{"Front camera", "カメラ 2", "Third"}));
}

struct FormatCase {
    int width;
    int height;
};

class ConnectedFormat : public testing::TestWithParam<FormatCase> {};

// The header describes rows padded to 4 bytes and stored bottom-up, and
// the copied frame is the camera's uniform colour with zero padding.
TEST_P(ConnectedFormat, HeaderAndFrameAreThoseOfA24BitBottomUpDib) {
    const auto [width, height] = GetParam();
    Camera camera("Camera," + std::to_string(width) + "x" + std::to_string(height) + ",30,4080c0");
    ASSERT_NE(camera.grabber(), nullptr);
    Header header{};
    ASSERT_EQ(port::readConnectedFormat(camera.grabber(), &header), 0);
    const int stride = (3 * width + 3) / 4 * 4;
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, width);
    EXPECT_EQ(header.biHeight, height);
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(header.biCompression, 0u);
    EXPECT_EQ(header.biSizeImage, static_cast<uint32_t>(stride * height));

    std::vector<uint8_t> frame(header.biSizeImage, 0xAB);
    ASSERT_EQ(port::copyCurrentFrame(camera.grabber(), static_cast<int32_t>(frame.size()), frame.data()), 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = &frame[static_cast<size_t>(y) * stride];
        for (int x = 0; x < width; ++x) {
            ASSERT_EQ(row[3 * x], 0xC0) << "blue at " << x << "," << y;
            ASSERT_EQ(row[3 * x + 1], 0x80) << "green at " << x << "," << y;
            ASSERT_EQ(row[3 * x + 2], 0x40) << "red at " << x << "," << y;
        }
        for (int pad = 3 * width; pad < stride; ++pad) {
            ASSERT_EQ(row[pad], 0) << "padding of row " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Desktop, ConnectedFormat,
                         testing::Values(FormatCase{320, 240}, FormatCase{322, 240}, FormatCase{323, 17},
                                         FormatCase{640, 480}, FormatCase{1, 1}));

// GStreamer's first row is the picture's top; in the DIB it is the last.
TEST(DesktopVideo, TheTopOfThePictureIsTheLastRowOfTheBlock) {
    Camera camera("Bars,64x48,30,000000,pattern=smpte");
    Header header{};
    ASSERT_EQ(port::readConnectedFormat(camera.grabber(), &header), 0);
    std::vector<uint8_t> frame(header.biSizeImage);
    ASSERT_EQ(port::copyCurrentFrame(camera.grabber(), static_cast<int32_t>(frame.size()), frame.data()), 0);
    const int stride = (3 * 64 + 3) / 4 * 4;
    // The test card's top left is its light grey bar; below it, at the
    // bottom left, a dark block.
    const uint8_t* top = &frame[static_cast<size_t>(47) * stride];
    const uint8_t* bottom = &frame[0];
    EXPECT_GT(top[0] + top[1] + top[2], 3 * 150);
    EXPECT_LT(bottom[0] + bottom[1] + bottom[2], 3 * 100);
}

TEST(DesktopVideo, ABlockTooSmallForTheFrameIsLeftUntouched) {
    Camera camera("Camera,32x24,30,4080c0");
    Header header{};
    ASSERT_EQ(port::readConnectedFormat(camera.grabber(), &header), 0);
    std::vector<uint8_t> frame(header.biSizeImage - 1, 0xAB);
    EXPECT_EQ(port::copyCurrentFrame(camera.grabber(), static_cast<int32_t>(frame.size()), frame.data()), -1);
    for (uint8_t byte : frame) {
        ASSERT_EQ(byte, 0xAB);
    }
}

// A camera that only sends JPEG cannot reach the BGR grabber: no format,
// no frame, nothing written.
TEST(DesktopVideo, AStreamThatCannotBecomeBgrGivesNoFormatAndNoFrame) {
    Camera camera("JPEG camera,32x24,30,4080c0,jpeg");
    ASSERT_NE(camera.grabber(), nullptr);
    Header header{};
    EXPECT_EQ(port::readConnectedFormat(camera.grabber(), &header), -1);
    std::vector<uint8_t> frame(32 * 24 * 3, 0xAB);
    EXPECT_EQ(port::copyCurrentFrame(camera.grabber(), static_cast<int32_t>(frame.size()), frame.data()), -1);
    EXPECT_EQ(frame[0], 0xAB);
}

// A camera whose stream ends (unplugged) still hands out its last frame.
TEST(DesktopVideo, TheLastFrameOutlivesTheStream) {
    Camera camera("Short-lived,32x24,30,4080c0,frames=3");
    Header header{};
    ASSERT_EQ(port::readConnectedFormat(camera.grabber(), &header), 0);
    usleep(500 * 1000);  // 3 frames at 30 fps are long over
    std::vector<uint8_t> frame(header.biSizeImage, 0);
    ASSERT_EQ(port::copyCurrentFrame(camera.grabber(), static_cast<int32_t>(frame.size()), frame.data()), 0);
    EXPECT_EQ(frame[0], 0xC0);
    EXPECT_EQ(frame[2], 0x40);
}

// Copies are asked for faster than frames come: a second block still gets
// the frame, and a block that already has one gets the next one when it
// arrives.
TEST(DesktopVideo, EachBlockGetsTheLatestFrame) {
    Camera camera("Moving,64x48,30,000000,pattern=ball");
    Header header{};
    ASSERT_EQ(port::readConnectedFormat(camera.grabber(), &header), 0);
    const auto size = static_cast<int32_t>(header.biSizeImage);
    std::vector<uint8_t> first(header.biSizeImage, 0xAB);
    std::vector<uint8_t> second(header.biSizeImage, 0xCD);
    // The two copies may straddle a new frame; then they are tried again.
    for (int attempt = 0; attempt < 10 && (attempt == 0 || first != second); ++attempt) {
        ASSERT_EQ(port::copyCurrentFrame(camera.grabber(), size, first.data()), 0);
        ASSERT_EQ(port::copyCurrentFrame(camera.grabber(), size, second.data()), 0);
    }
    EXPECT_EQ(first, second);
    const std::vector<uint8_t> before = first;
    for (int wait = 0; wait < 200 && first == before; ++wait) {
        usleep(10 * 1000);
        ASSERT_EQ(port::copyCurrentFrame(camera.grabber(), size, first.data()), 0);
    }
    EXPECT_NE(first, before) << "the block kept its first frame for 2 s";
}

TEST(DesktopVideo, NullHandlesAreRefusedWithoutHarm) {
    Header header{};
    uint8_t byte = 0;
    EXPECT_EQ(port::readConnectedFormat(nullptr, &header), -1);
    EXPECT_EQ(port::copyCurrentFrame(nullptr, 1, &byte), -1);
    port::Chain chain;
    port::buildChain(nullptr, nullptr, chain);
    EXPECT_EQ(chain.grabber, nullptr);
    EXPECT_EQ(port::bindMoniker(nullptr), nullptr);
}

}  // namespace
