// The desktop backend's cameras, against the virtual camera plugin: the
// devices in the order offered, the connected format as a DIB header, and
// frames copied bottom-up, whole or not at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <gst/app/gstappsrc.h>
#include <gst/app/gstappsink.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend_environment.h"
#include "image/picture_size.h"
#include "image/resize_samples.h"
#include "image/row_stride.h"
#include "platform/desktop/camera_chain.h"
#include "platform/desktop/camera_modes.h"
#include "platform/desktop/content_hash.h"
#include "platform/desktop/frame_copies.h"
#include "platform/desktop/frame_samples.h"
#include "platform/shared/yuy2.h"
#include "platform/port.h"

namespace {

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

// Every pixel of a BGR block is one colour, within a tolerance.
void assertUniformBgr(const std::vector<uint8_t>& frame, int blue, int green, int red, int tolerance) {
    for (size_t i = 0; i < frame.size(); i += 3) {
        ASSERT_NEAR(frame[i], blue, tolerance) << "blue at byte " << i;
        ASSERT_NEAR(frame[i + 1], green, tolerance) << "green at byte " << i;
        ASSERT_NEAR(frame[i + 2], red, tolerance) << "red at byte " << i;
    }
}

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
// the copy writes the camera's uniform colour at every pixel the picture's
// resize reads, and not a byte more.
TEST_P(ConnectedFormat, HeaderAndFrameAreThoseOfA24BitBottomUpDib) {
    const auto [width, height] = GetParam();
    Camera camera("Camera," + std::to_string(width) + "x" + std::to_string(height) + ",30,4080c0");
    ASSERT_NE(camera.grabber(), nullptr);
    BitmapInfoHeader header{};
    ASSERT_EQ(port::readConnectedFormat(camera.grabber(), header), 0);
    const auto stride = static_cast<int>(rowStride(width));
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, width);
    EXPECT_EQ(header.biHeight, height);
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(header.biCompression, 0u);
    EXPECT_EQ(header.biSizeImage, static_cast<uint32_t>(stride * height));

    std::vector<uint8_t> frame(header.biSizeImage, 0xAB);
    ASSERT_EQ(port::copyCurrentFrame(camera.grabber(), static_cast<int32_t>(frame.size()), frame.data()), 0);
    ResizeSamples samples;
    ASSERT_EQ(resizeSamples(width, height, kPictureWidth, kPictureHeight, samples), 0);
    std::vector<uint8_t> expected(frame.size(), 0xAB);
    for (int32_t y : samples.rows) {
        for (int32_t x : samples.columns) {
            uint8_t* pixel = &expected[static_cast<size_t>(height - 1 - y) * stride + 3 * x];
            pixel[0] = 0xC0;
            pixel[1] = 0x80;
            pixel[2] = 0x40;
        }
    }
    for (size_t i = 0; i < frame.size(); ++i) {
        ASSERT_EQ(frame[i], expected[i]) << "byte " << i % stride << " of block row " << i / stride;
    }
}

INSTANTIATE_TEST_SUITE_P(Desktop, ConnectedFormat,
                         testing::Values(FormatCase{320, 240}, FormatCase{322, 240}, FormatCase{323, 17},
                                         FormatCase{640, 480}, FormatCase{1, 1}));

// GStreamer's first row is the picture's top; in the DIB it is the last.
TEST(DesktopVideo, TheTopOfThePictureIsTheLastRowOfTheBlock) {
    Camera camera("Bars,64x48,30,000000,pattern=smpte");
    BitmapInfoHeader header{};
    ASSERT_EQ(port::readConnectedFormat(camera.grabber(), header), 0);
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
    BitmapInfoHeader header{};
    ASSERT_EQ(port::readConnectedFormat(camera.grabber(), header), 0);
    std::vector<uint8_t> frame(header.biSizeImage - 1, 0xAB);
    EXPECT_EQ(port::copyCurrentFrame(camera.grabber(), static_cast<int32_t>(frame.size()), frame.data()), -1);
    for (uint8_t byte : frame) {
        ASSERT_EQ(byte, 0xAB);
    }
}

// Whatever the camera sends, raw or compressed, arrives as its colour in
// BGR (within the rounding of the conversion and the codec's error).
TEST(DesktopVideo, RawAndCompressedModesArriveAsTheCamerasColour) {
    struct Case {
        const char* modes;
        int tolerance;
    };
    const Case cases[] = {
        {"YUY2:64x48@30", 4}, {"NV12:64x48@30", 4}, {"I420:64x48@30", 4}, {"MJPG:64x48@30", 6},
        // Through decodebin, which finds the decoder.
        {"PNG:64x48@30", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modes);
        Camera camera(std::string("Camera,64x48,30,4080c0,modes=") + c.modes);
        BitmapInfoHeader header{};
        ASSERT_EQ(port::readConnectedFormat(camera.grabber(), header), 0);
        EXPECT_EQ(header.biWidth, 64);
        EXPECT_EQ(header.biHeight, 48);
        std::vector<uint8_t> frame(header.biSizeImage, 0);
        ASSERT_EQ(port::copyCurrentFrame(camera.grabber(), static_cast<int32_t>(frame.size()), frame.data()), 0);
        ASSERT_NO_FATAL_FAILURE(assertUniformBgr(frame, 0xC0, 0x80, 0x40, c.tolerance));
    }
}

// A camera whose only format no installed element decodes: no format, no
// frame, nothing written.
TEST(DesktopVideo, AStreamThatCannotBecomeBgrGivesNoFormatAndNoFrame) {
    Camera camera("Bayer camera,32x24,30,4080c0,modes=BAYER:32x24@30");
    ASSERT_NE(camera.grabber(), nullptr);
    BitmapInfoHeader header{};
    EXPECT_EQ(port::readConnectedFormat(camera.grabber(), header), -1);
    std::vector<uint8_t> frame(32 * 24 * 3, 0xAB);
    EXPECT_EQ(port::copyCurrentFrame(camera.grabber(), static_cast<int32_t>(frame.size()), frame.data()), -1);
    EXPECT_EQ(frame[0], 0xAB);
}

// A camera that changes its size while it runs keeps the shape first told,
// its later frames scaled to it: every frame copied is whole, first in the
// old colour, then all in the new one.
TEST(DesktopVideo, ACameraThatChangesSizeKeepsTheFirstShape) {
    for (const char* resize : {"128x96", "32x24"}) {
        SCOPED_TRACE(resize);
        Camera camera(std::string("Camera,64x48,30,4080c0,modes=YUY2:64x48@30,resize=4:") +
                      resize + ":c08040");
        BitmapInfoHeader header{};
        ASSERT_EQ(port::readConnectedFormat(camera.grabber(), header), 0);
        EXPECT_EQ(header.biWidth, 64);
        EXPECT_EQ(header.biHeight, 48);
        std::vector<uint8_t> frame(header.biSizeImage, 0);
        bool changed = false;
        for (int wait = 0; wait < 300 && !changed; ++wait) {
            usleep(10 * 1000);
            if (port::copyCurrentFrame(camera.grabber(), static_cast<int32_t>(frame.size()), frame.data()) != 0) {
                continue;
            }
            changed = std::abs(frame[0] - 0x40) <= 4;
        }
        ASSERT_TRUE(changed) << "the frames of the new size never came through";
        ASSERT_NO_FATAL_FAILURE(assertUniformBgr(frame, 0x40, 0x80, 0xC0, 4));
    }
}

// A camera whose first frame comes only after the wait for the format: the
// format is told before any frame (the mode asked for, or the picture's
// size when the camera listed no modes), and the frames that come later
// are copied in it, whole and in the camera's colour.
TEST(DesktopVideo, ALateCameraShowsOnceItsFramesFlow) {
    struct Case {
        const char* camera;
        int width;
        int height;
    };
    const Case cases[] = {
        {"Late,64x48,30,4080c0,modes=YUY2:64x48@30,late=5000", 64, 48},
        {"Late,64x48,30,4080c0,modes=YUY2:64x48@30,unlisted,late=5000", 320, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        Camera camera(c.camera);
        BitmapInfoHeader header{};
        ASSERT_EQ(port::readConnectedFormat(camera.grabber(), header), 0);
        EXPECT_EQ(header.biWidth, c.width);
        EXPECT_EQ(header.biHeight, c.height);
        std::vector<uint8_t> frame(header.biSizeImage, 0xAB);
        ASSERT_EQ(port::copyCurrentFrame(camera.grabber(), static_cast<int32_t>(frame.size()), frame.data()), -1)
            << "a frame came before the format was told: the camera was not late";
        bool copied = false;
        for (int wait = 0; wait < 400 && !copied; ++wait) {
            usleep(10 * 1000);
            copied = port::copyCurrentFrame(camera.grabber(), static_cast<int32_t>(frame.size()), frame.data()) == 0;
        }
        ASSERT_TRUE(copied) << "the late frames never came through";
        ASSERT_NO_FATAL_FAILURE(assertUniformBgr(frame, 0xC0, 0x80, 0x40, 4));
    }
}

// A camera whose start hangs (as PipeWire's source does for a stream nothing
// links): neither building its chain, nor the wait for its format, nor
// taking it down waits for it. The format is the mode's; no frame comes.
TEST(DesktopVideo, ACameraThatHangsInItsStartHoldsNoCallOfTheCore) {
    const auto began = std::chrono::steady_clock::now();
    {
        Camera camera("Stuck,64x48,30,4080c0,modes=YUY2:64x48@30,stuck=6000");
        ASSERT_NE(camera.grabber(), nullptr);
        BitmapInfoHeader header{};
        ASSERT_EQ(port::readConnectedFormat(camera.grabber(), header), 0);
        EXPECT_EQ(header.biWidth, 64);
        EXPECT_EQ(header.biHeight, 48);
        std::vector<uint8_t> frame(header.biSizeImage, 0xAB);
        EXPECT_EQ(port::copyCurrentFrame(camera.grabber(), static_cast<int32_t>(frame.size()), frame.data()), -1);
    }
    // A second for the format, half of one for the watch to end, and room
    // for a loaded machine; the camera's start takes six.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(3500));
}

void expectCapsAre(GstCaps* got, const char* wanted) {
    GstCaps* expected = gst_caps_from_string(wanted);
    gchar* text = gst_caps_to_string(got);
    EXPECT_TRUE(gst_caps_is_equal(got, expected)) << text;
    g_free(text);
    gst_caps_unref(expected);
}

// The mode asked of a camera, from the modes its caps offer.
TEST(DesktopVideo, TheModeAskedForIsTheSmallestFastOneAtLeastThePictureSize) {
    struct Case {
        const char* what;
        const char* offered;
        const char* chosen;  // nullptr: none
    };
    const char* typical =
        "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1;"
        "video/x-raw,format=YUY2,width=1280,height=720,framerate=10/1;"
        "video/x-raw,format=YUY2,width=1920,height=1080,framerate=5/1;"
        "image/jpeg,width=1280,height=720,framerate=30/1;"
        "image/jpeg,width=1920,height=1080,framerate=30/1";
    const Case cases[] = {
        {"typical webcam", typical, "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1"},
        {"MJPEG only", "image/jpeg,width=1920,height=1080,framerate=30/1;image/jpeg,width=1280,height=720,framerate=30/1",
         "image/jpeg,width=1280,height=720,framerate=30/1"},
        {"raw before compressed at the same size",
         "image/jpeg,width=640,height=480,framerate=30/1;video/x-raw,format=YUY2,width=640,height=480,framerate=30/1",
         "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1"},
        {"smaller compressed before larger raw",
         "video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1;image/jpeg,width=640,height=480,framerate=30/1",
         "image/jpeg,width=640,height=480,framerate=30/1"},
        {"too slow is passed over for a larger fast one",
         "video/x-raw,format=YUY2,width=640,height=480,framerate=15/1;image/jpeg,width=1280,height=720,framerate=30/1",
         "image/jpeg,width=1280,height=720,framerate=30/1"},
        {"25 fps is enough; the lower rate of the same size",
         "video/x-raw,format=NV12,width=320,height=240,framerate={ 60/1, 25/1, 30/1 }",
         "video/x-raw,format=NV12,width=320,height=240,framerate=25/1"},
        {"smaller than the picture is passed over",
         "video/x-raw,format=YUY2,width=160,height=120,framerate=30/1;"
         "video/x-raw,format=YUY2,width=352,height=288,framerate=30/1",
         "video/x-raw,format=YUY2,width=352,height=288,framerate=30/1"},
        {"none fast enough: the fastest of those large enough",
         "video/x-raw,format=YUY2,width=1920,height=1080,framerate=5/1;"
         "video/x-raw,format=YUY2,width=1280,height=720,framerate=10/1;"
         "video/x-raw,format=YUY2,width=160,height=120,framerate=30/1",
         "video/x-raw,format=YUY2,width=1280,height=720,framerate=10/1"},
        {"none large enough: the largest, fastest",
         "video/x-raw,format=YUY2,width=160,height=120,framerate={ 30/1, 15/1 };"
         "video/x-raw,format=YUY2,width=176,height=144,framerate={ 15/1, 30/1 }",
         "video/x-raw,format=YUY2,width=176,height=144,framerate=30/1"},
        {"ranges taken at the picture size and 30 fps",
         "video/x-raw,format=I420,width=[ 16, 4096 ],height=[ 16, 2160 ],framerate=[ 1/1, 60/1 ]",
         "video/x-raw,format=I420,width=320,height=240,framerate=30/1"},
        {"stepped ranges at the next size they hold",
         "video/x-raw,format=I420,width=[ 48, 4080, 48 ],height=[ 100, 2100, 100 ],framerate=30/1",
         "video/x-raw,format=I420,width=336,height=300,framerate=30/1"},
        {"stepped ranges below the picture size at their largest",
         "video/x-raw,format=I420,width=[ 16, 296, 8 ],height=[ 16, 200, 8 ],framerate=30/1",
         "video/x-raw,format=I420,width=296,height=200,framerate=30/1"},
        {"a format list: the camera's first",
         "video/x-raw,format={ NV12, YUY2 },width=640,height=480,framerate=30/1",
         "video/x-raw,format=NV12,width=640,height=480,framerate=30/1"},
        {"the camera's order between equals",
         "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1;"
         "video/x-raw,format=NV12,width=640,height=480,framerate=30/1",
         "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1"},
        {"frames outside plain memory are passed over",
         "video/x-raw(memory:DMABuf),format=NV12,width=640,height=480,framerate=30/1;"
         "video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1",
         "video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1"},
        {"a NULL format is skipped", "video/x-raw,format=(string)NULL,width=320,height=240,framerate=30/1",
         "video/x-raw,width=320,height=240,framerate=30/1"},
        {"a NULL format in a list is skipped",
         "video/x-raw,format={ (string)NULL, YUY2 },width=320,height=240,framerate=30/1",
         "video/x-raw,format=YUY2,width=320,height=240,framerate=30/1"},
        {"fields of the wrong type are skipped",
         "video/x-raw,format=(int)5,width=(string)wide,height=240,framerate=30/1;"
         "video/x-raw,format=YUY2,width=(double)320.0,height=(int)240,framerate=30/1;"
         "video/x-raw,format=YUY2,width=640,height=480,framerate=(int)30",
         "video/x-raw,format=YUY2,width=640,height=480"},
        {"sizes and rates out of range are skipped",
         "video/x-raw,format=YUY2,width=-320,height=240,framerate=30/1;"
         "video/x-raw,format=YUY2,width=320,height=0,framerate=30/1;"
         "video/x-raw,format=YUY2,width=352,height=288,framerate=-30/1;"
         "image/jpeg,width=176,height=144,framerate=30/1",
         "image/jpeg,width=176,height=144,framerate=30/1"},
        {"extreme values", "video/x-raw,format=YUY2,width=2147483647,height=2147483647,framerate=2147483647/1",
         "video/x-raw,format=YUY2,width=2147483647,height=2147483647,framerate=2147483647/1"},
        {"no size named", "video/x-raw,format=YUY2", nullptr},
        {"no caps at all", "ANY", nullptr},
    };
    port::videoInitialize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GstCaps* offered = gst_caps_from_string(c.offered);
        ASSERT_NE(offered, nullptr);
        GstCaps* chosen = desktop::chooseCameraMode(offered);
        if (c.chosen == nullptr) {
            EXPECT_EQ(chosen, nullptr);
        } else {
            ASSERT_NE(chosen, nullptr);
            expectCapsAre(chosen, c.chosen);
            gst_caps_unref(chosen);
        }
        gst_caps_unref(offered);
    }
}

// A listing whose lists multiply past what can be tried (8 formats, 150
// widths, 150 heights, 100 rates: 18 million modes) is thinned, and the
// values the rule turns on stay: the smallest size of at least 320x240, the
// lowest rate of at least 25 fps, the camera's first format.
TEST(DesktopVideo, AListingOfMillionsOfModesIsThinnedToTheOnesThatMatter) {
    std::string widths;
    std::string heights;
    std::string rates;
    for (int i = 0; i < 150; ++i) {
        widths += (i > 0 ? "," : "") + std::to_string(160 + 8 * (149 - i));
        heights += (i > 0 ? "," : "") + std::to_string(120 + 6 * i);
    }
    for (int i = 100; i >= 1; --i) {
        rates += std::to_string(i) + "/1" + (i > 1 ? "," : "");
    }
    const std::string listing = "video/x-raw,format={ YUY2, BGR, NV12, I420, RGB, UYVY, BGRx, RGBx },width={" +
                                widths + "},height={" + heights + "},framerate={" + rates + "}";
    port::videoInitialize();
    GstCaps* offered = gst_caps_from_string(listing.c_str());
    ASSERT_NE(offered, nullptr);
    GstCaps* chosen = desktop::chooseCameraMode(offered);
    ASSERT_NE(chosen, nullptr);
    expectCapsAre(chosen, "video/x-raw,format=YUY2,width=320,height=240,framerate=25/1");
    gst_caps_unref(chosen);
    gst_caps_unref(offered);
}

// A camera nothing installed can decode says so where it is offered.
TEST(DesktopVideo, AnUndecodableCameraIsOfferedWithANote) {
    const std::vector<std::string> names =
        offeredNames("Bayer camera,32x24,30,4080c0,modes=BAYER:32x24@30;Plain camera,32x24,30,4080c0");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind("Bayer camera\n", 0), 0u) << names[0];
    EXPECT_NE(names[0].find("video/x-bayer"), std::string::npos) << names[0];
    EXPECT_LE(names[0].size(), 255u);
    EXPECT_EQ(names[1], "Plain camera");
}

TEST(DesktopVideo, TheDeviceNodeIsReadUnderEachProvidersName) {
    struct Case {
        const char* properties;
        const char* path;
    };
    const Case cases[] = {
        {"v4l2deviceprovider, device.path=/dev/video0", "/dev/video0"},
        {"pipewire-proplist, api.v4l2.path=/dev/video2, object.path=v4l2:/dev/video2", "/dev/video2"},
        {"pipewire-proplist, object.path=v4l2:/dev/video4", "/dev/video4"},
        {"pipewire-proplist, object.path=libcamera:/base/soc", ""},
        {"other, device.bus=usb", ""},
    };
    port::videoInitialize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        GstStructure* properties = gst_structure_from_string(c.properties, nullptr);
        ASSERT_NE(properties, nullptr);
        EXPECT_EQ(desktop::devicePath(properties), c.path);
        gst_structure_free(properties);
    }
    EXPECT_EQ(desktop::devicePath(nullptr), "");
}

// PipeWire and V4L2 both list a camera: it is offered once. Two cameras of
// one name on different nodes, or with no node named, are two.
TEST(DesktopVideo, ACameraListedByTwoProvidersIsOfferedOnce) {
    const std::vector<std::string> names = offeredNames(
        "Webcam,320x240,30,ff0000,path=/dev/video0,twin;Webcam,320x240,30,00ff00,path=/dev/video2;"
        "Capture,320x240,30,0000ff;Capture,320x240,30,0000ff");
    EXPECT_EQ(names, (std::vector<std::string>{"Webcam", "Webcam", "Capture", "Capture"}));
}

// Of the two listings of one camera, PipeWire's is the one opened, whichever
// comes first: through it other programs can use the camera at the same time.
TEST(DesktopVideo, ACameraListedByTwoProvidersIsOpenedThroughPipeWire) {
    struct Case {
        const char* order;
        const char* devices;  // the PipeWire-style listing shows green, the V4L2 one red
    };
    const Case cases[] = {
        {"PipeWire's listing first", "Webcam,32x24,30,ff0000,path=/dev/video0,twin=00ff00"},
        {"the V4L2 listing first", "Webcam,32x24,30,ff0000,path=/dev/video0,twin=00ff00,early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        EXPECT_EQ(offeredNames(c.devices), (std::vector<std::string>{"Webcam"}));
        Camera camera(c.devices);
        BitmapInfoHeader header{};
        ASSERT_EQ(port::readConnectedFormat(camera.grabber(), header), 0);
        std::vector<uint8_t> frame(header.biSizeImage, 0);
        ASSERT_EQ(port::copyCurrentFrame(camera.grabber(), static_cast<int32_t>(frame.size()), frame.data()), 0);
        assertUniformBgr(frame, 0x00, 0xff, 0x00, 0);
    }
}

// The camera's latest frame into the whole block, as the core asks for it.
int copyInto(const Camera& camera, std::vector<uint8_t>& block, uint64_t* held = nullptr) {
    return port::copyCurrentFrame(camera.grabber(), static_cast<int32_t>(block.size()), block.data(), held);
}

// A camera whose stream ends or fails hands out a black frame of its format
// in place of its last one, once: a block that holds it is left alone.
TEST(DesktopVideo, AStreamThatEndsOrFailsLeavesABlackFrame) {
    for (const char* fault : {"frames=3", "error=3"}) {
        SCOPED_TRACE(fault);
        Camera camera(std::string("Short-lived,32x24,30,4080c0,") + fault);
        BitmapInfoHeader header{};
        ASSERT_EQ(port::readConnectedFormat(camera.grabber(), header), 0);
        // Not listed any more: nothing is built again behind the test's back.
        backend_test::offerCameras("");
        std::vector<uint8_t> frame(header.biSizeImage, 0xAB);
        uint64_t held = 0;
        bool black = false;
        for (int wait = 0; wait < 300 && !black; ++wait) {
            usleep(10 * 1000);
            if (copyInto(camera, frame, &held) == 0) {
                black = std::all_of(frame.begin(), frame.end(), [](uint8_t byte) { return byte == 0; });
            }
        }
        ASSERT_TRUE(black) << "the last frame stayed after the stream was over";
        EXPECT_EQ(copyInto(camera, frame, &held), 1);
        std::vector<uint8_t> other(header.biSizeImage, 0xAB);
        EXPECT_EQ(copyInto(camera, other), 0);
        EXPECT_EQ(other, frame);
        std::vector<uint8_t> small(header.biSizeImage - 1, 0xAB);
        EXPECT_EQ(copyInto(camera, small), -1);
        EXPECT_EQ(small[0], 0xAB);
    }
}

// While the lost camera is listed again (the same node, or the same name
// when it names none) its chain is built again, at the size first told and
// in the mode the rule picks of what it offers now (a camera delivers only
// a mode it is asked for), through PipeWire's listing where there is one,
// and its frames come back; another camera is never taken for it.
TEST(DesktopVideo, ALostCameraIsBuiltAgainWhenItIsListed) {
    struct Case {
        const char* camera;     // as it fails
        const char* meanwhile;  // the listing while it is down
        const char* back;       // the listing it comes back in
        int blue, green, red;   // the colour after its return
    };
    const Case cases[] = {
        {"Lost,64x48,30,4080c0,modes=YUY2:64x48@30,path=/dev/video3,frames=3",
         "Lost,64x48,30,c08040,path=/dev/video4;Other,64x48,30,c08040,path=/dev/video3x",
         "Other,32x32,30,c08040;Lost again,64x48,30,c08040,modes=MJPG:1280x720@30+YUY2:640x480@30+YUY2:320x240@30,"
         "path=/dev/video3",
         0x40, 0x80, 0xC0},
        {"Lost,64x48,30,4080c0,error=3", "Lost 2,64x48,30,c08040",
         "Lost 2,64x48,30,c08040;Lost,64x48,30,c08040,modes=YUY2:64x48@30", 0x40, 0x80, 0xC0},
        // Listed by V4L2 (red) and PipeWire (green): opened again through PipeWire.
        {"Lost,32x24,30,ff0000,path=/dev/video5,twin=00ff00,early,frames=3", "",
         "Lost,32x24,30,ff0000,path=/dev/video5,twin=00ff00,early", 0x00, 0xFF, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        Camera camera(c.camera);
        BitmapInfoHeader header{};
        ASSERT_EQ(port::readConnectedFormat(camera.grabber(), header), 0);
        backend_test::offerCameras(c.meanwhile);
        std::vector<uint8_t> frame(header.biSizeImage, 0xAB);
        uint64_t held = 0;
        bool black = false;
        for (int wait = 0; wait < 300 && !black; ++wait) {
            usleep(10 * 1000);
            black = copyInto(camera, frame, &held) == 0 &&
                    std::all_of(frame.begin(), frame.end(), [](uint8_t byte) { return byte == 0; });
        }
        ASSERT_TRUE(black);
        // Two relistings' time with only other cameras listed: still black.
        for (int wait = 0; wait < 250; ++wait) {
            usleep(10 * 1000);
            ASSERT_NE(copyInto(camera, frame, &held), 0)
                << "a frame came from a camera that is not the lost one";
        }
        backend_test::offerCameras(c.back);
        bool back = false;
        for (int wait = 0; wait < 500 && !back; ++wait) {
            usleep(10 * 1000);
            back = copyInto(camera, frame, &held) == 0 &&
                   std::any_of(frame.begin(), frame.end(), [](uint8_t byte) { return byte != 0; });
        }
        ASSERT_TRUE(back) << "the camera did not come back";
        ASSERT_NO_FATAL_FAILURE(assertUniformBgr(frame, c.blue, c.green, c.red, 4));
    }
}

// Copies are asked for faster than frames come: a second block still gets
// the frame, and a block that already has one gets the next one when it
// arrives.
TEST(DesktopVideo, EachBlockGetsTheLatestFrame) {
    Camera camera("Moving,64x48,30,000000,pattern=ball");
    BitmapInfoHeader header{};
    ASSERT_EQ(port::readConnectedFormat(camera.grabber(), header), 0);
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

// YUY2 frames of `width` x `height` in GStreamer's layout (rows padded to 4
// bytes): ramps of each component in a different direction, or noise.
std::vector<uint8_t> yuy2Frame(int width, int height, bool noise) {
    const size_t stride = (camera::yuy2RowBytes(width) + 3) / 4 * 4;
    std::vector<uint8_t> frame(stride * height, 0);
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = &frame[y * stride];
        for (int k = 0; k < (width + 1) / 2; ++k) {
            for (int i = 0; i < 4; ++i) {
                int value;
                if (noise) {
                    seed = seed * 1103515245u + 12345u;
                    value = static_cast<int>(seed >> 24);
                } else {
                    const int x = 2 * k + (i == 2 ? 1 : 0);
                    value = i == 1   ? 255 * y / (height > 1 ? height - 1 : 1)               // U down
                            : i == 3 ? 255 * (2 * k) / (width > 1 ? width - 1 : 1)          // V across
                                     : (255 * x / (width > 1 ? width - 1 : 1) + 3 * y) % 256;  // Y across
                }
                row[4 * k + i] = static_cast<uint8_t>(value);
            }
        }
    }
    return frame;
}

// One frame through appsrc ! videoconvert ! BGR appsink: what the chain's
// conversion would have made of it.
std::vector<uint8_t> convertedByVideoconvert(const std::string& caps, const std::vector<uint8_t>& yuy2, int& stride) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=in ! videoconvert ! video/x-raw,format=BGR ! appsink name=out sync=false", &error);
    EXPECT_EQ(error, nullptr);
    if (pipeline == nullptr) {
        return {};
    }
    GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstCaps* inCaps = gst_caps_from_string(caps.c_str());
    g_object_set(in, "caps", inCaps, "format", GST_FORMAT_TIME, nullptr);
    gst_caps_unref(inCaps);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBuffer* buffer = gst_buffer_new_memdup(yuy2.data(), yuy2.size());
    GST_BUFFER_PTS(buffer) = 0;
    gst_app_src_push_buffer(GST_APP_SRC(in), buffer);
    gst_app_src_end_of_stream(GST_APP_SRC(in));
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND);
    std::vector<uint8_t> bgr;
    if (sample != nullptr) {
        GstVideoInfo info;
        EXPECT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample)));
        stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
        GstMapInfo map;
        GstBuffer* converted = gst_sample_get_buffer(sample);
        if (gst_buffer_map(converted, &map, GST_MAP_READ)) {
            bgr.assign(map.data, map.data + map.size);
            gst_buffer_unmap(converted, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(in);
    gst_object_unref(out);
    gst_object_unref(pipeline);
    return bgr;
}

void parseVideoInfo(const std::string& caps, GstVideoInfo& info) {
    GstCaps* parsed = gst_caps_from_string(caps.c_str());
    ASSERT_NE(parsed, nullptr);
    const bool parsedInfo = gst_video_info_from_caps(&info, parsed);
    gst_caps_unref(parsed);
    ASSERT_TRUE(parsedInfo);
}

// Row y of ours against videoconvert's: within 7 per channel, each
// difference added to total for the average.
void assertRowNear(const uint8_t* ours, const uint8_t* theirs, int width, int y, int64_t& total) {
    for (int i = 0; i < 3 * width; ++i) {
        total += std::abs(ours[i] - theirs[i]);
        ASSERT_NEAR(ours[i], theirs[i], 7) << "pixel " << i / 3 << " channel " << i % 3 << " of row " << y;
    }
}

// The backend converts YUY2 itself; its rows are those videoconvert makes
// of the same frame, for the colorimetry the caps name or GStreamer assumes
// for their size (BT.601 for SD, BT.709 for HD), and chroma interpolated
// between pairs as GStreamer does (noise shows it). videoconvert's 8-bit
// path rounds down at each step, up to 6 below the exact value at the
// edges of the colour space and about 2 on mid grey, so the rows agree
// within 6 per channel and 3 on average; the standard colours below pin
// down which side is right.
TEST(DesktopVideo, Yuy2RowsAreThoseVideoconvertMakes) {
    struct Case {
        int width;
        int height;
        const char* extra;  // further caps fields
        bool noise;
    };
    const Case cases[] = {
        {64, 48, "", false},
        {63, 5, "", false},
        {1, 3, "", false},
        {640, 480, "", false},
        {640, 480, "", true},
        {1280, 720, "", false},
        {1920, 1080, "", true},
        {64, 48, ",colorimetry=bt709", true},
        {1280, 720, ",colorimetry=bt601", true},
        {65, 8, ",colorimetry=1:4:0:0", true},
        {66, 8, ",colorimetry=2:3:5:1", true},
        {64, 48, ",chroma-site=mpeg2", true},
        {33, 48, ",chroma-site=jpeg", true},
        {64, 48, ",chroma-site=mpeg2", false},
    };
    port::videoInitialize();
    for (const Case& c : cases) {
        const std::string caps = "video/x-raw,format=YUY2,width=" + std::to_string(c.width) +
                                 ",height=" + std::to_string(c.height) + ",framerate=30/1" + c.extra;
        SCOPED_TRACE(caps + (c.noise ? " noise" : " ramps"));
        const std::vector<uint8_t> yuy2 = yuy2Frame(c.width, c.height, c.noise);
        int stride = 0;
        const std::vector<uint8_t> expected = convertedByVideoconvert(caps, yuy2, stride);
        ASSERT_GE(expected.size(), static_cast<size_t>(stride) * c.height);
        GstVideoInfo info;
        ASSERT_NO_FATAL_FAILURE(parseVideoInfo(caps, info));
        const camera::Yuy2Conversion conversion = desktop::yuy2Conversion(info);
        const size_t sourceStride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
        int64_t total = 0;
        for (int y = 0; y < c.height; ++y) {
            // The row alone, so that a read past it is a read past a block.
            const std::vector<uint8_t> source(&yuy2[y * sourceStride],
                                              &yuy2[y * sourceStride] + camera::yuy2RowBytes(c.width));
            std::vector<uint8_t> row(3 * c.width + 1, 0xAB);
            camera::yuy2RowToBgr(source.data(), row.data(), c.width, conversion);
            ASSERT_EQ(row.back(), 0xAB) << "written past the row";
            ASSERT_NO_FATAL_FAILURE(
                assertRowNear(row.data(), &expected[static_cast<size_t>(y) * stride], c.width, y, total));
        }
        EXPECT_LE(total, 3 * int64_t{3} * c.width * c.height);
    }
}

// A decoded MJPEG frame (I420) is converted by the backend as YUY2 is, each
// chroma row serving its two luma rows; its rows are those videoconvert
// makes of the same frame within 7 per channel (a step past the YUY2 rows'
// where chroma changes by 15 a column) and 3 on average, so that an MJPEG
// camera shows the grey it showed through videoconvert.
TEST(DesktopVideo, I420RowsAreThoseVideoconvertMakes) {
    struct Case {
        int width;
        int height;
        const char* extra;
    };
    const Case cases[] = {
        {64, 48, ",colorimetry=1:4:0:0,chroma-site=jpeg"},
        {33, 17, ",colorimetry=1:4:0:0,chroma-site=jpeg"},
        {640, 480, ",colorimetry=1:4:0:0,chroma-site=jpeg"},
        {1280, 720, ""},
        {65, 9, ",chroma-site=mpeg2"},
    };
    port::videoInitialize();
    for (const Case& c : cases) {
        const std::string caps = "video/x-raw,format=I420,width=" + std::to_string(c.width) +
                                 ",height=" + std::to_string(c.height) + ",framerate=30/1" + c.extra;
        SCOPED_TRACE(caps);
        GstVideoInfo info;
        ASSERT_NO_FATAL_FAILURE(parseVideoInfo(caps, info));
        std::vector<uint8_t> frame(GST_VIDEO_INFO_SIZE(&info), 0);
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? c.height : (c.height + 1) / 2;
            const int columns = plane == 0 ? c.width : (c.width + 1) / 2;
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < columns; ++x) {
                    const int ramp = plane == 0 ? (255 * x / columns + 3 * y) % 256
                                     : plane == 1 ? 255 * y / rows
                                                  : 255 * x / columns;
                    frame[GST_VIDEO_INFO_PLANE_OFFSET(&info, plane) + y * GST_VIDEO_INFO_PLANE_STRIDE(&info, plane) + x] =
                        static_cast<uint8_t>(ramp);
                }
            }
        }
        int stride = 0;
        const std::vector<uint8_t> expected = convertedByVideoconvert(caps, frame, stride);
        ASSERT_GE(expected.size(), static_cast<size_t>(stride) * c.height);
        desktop::FramePlanes planes;
        ASSERT_TRUE(desktop::framePlanes(info, nullptr, frame.data(), frame.size(), planes));
        const camera::Yuy2Conversion conversion = desktop::yuy2Conversion(info);
        std::vector<int32_t> columns(static_cast<size_t>(c.width));
        for (int x = 0; x < c.width; ++x) columns[static_cast<size_t>(x)] = x;
        camera::SamplePlan plan;
        camera::planSamples(columns.data(), columns.size(), c.width, conversion, plan);
        int64_t total = 0;
        std::vector<uint8_t> row(3 * static_cast<size_t>(c.width));
        for (int y = 0; y < c.height; ++y) {
            camera::I420Rows rows;
            rows.y = planes.data[0] + y * planes.stride[0];
            rows.u = planes.data[1] + (y / 2) * planes.stride[1];
            rows.v = planes.data[2] + (y / 2) * planes.stride[2];
            camera::i420SamplesToBgr(rows, plan, conversion, row.data());
            ASSERT_NO_FATAL_FAILURE(
                assertRowNear(row.data(), &expected[static_cast<size_t>(y) * stride], c.width, y, total));
        }
        EXPECT_LE(total, 3 * int64_t{3} * c.width * c.height);
    }
}

// The standard's own values: black, white and grey, and the primaries at
// full strength in BT.601 (SD) and BT.709 (HD) limited range.
TEST(DesktopVideo, Yuy2StandardColoursComeOutAsTheirBgr) {
    struct Case {
        const char* what;
        int height;  // which picks the matrix GStreamer assumes
        uint8_t y, u, v;
        uint8_t blue, green, red;
    };
    const Case cases[] = {
        {"black", 480, 16, 128, 128, 0, 0, 0},
        {"white", 480, 235, 128, 128, 255, 255, 255},
        {"grey", 480, 126, 128, 128, 128, 128, 128},
        {"below black", 480, 0, 128, 128, 0, 0, 0},
        {"601 red", 480, 81, 90, 240, 0, 0, 255},
        {"601 green", 480, 145, 54, 34, 0, 255, 0},
        {"601 blue", 480, 41, 240, 110, 255, 0, 0},
        {"709 red", 720, 63, 102, 240, 0, 0, 255},
        {"709 green", 720, 173, 42, 26, 0, 255, 0},
        {"709 blue", 720, 32, 240, 118, 255, 0, 0},
        {"709 grey", 1080, 126, 128, 128, 128, 128, 128},
    };
    port::videoInitialize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_set_format(&info, GST_VIDEO_FORMAT_YUY2, 40, c.height));
        const camera::Yuy2Conversion conversion = desktop::yuy2Conversion(info);
        // Long enough for the row's middle to go the vector way.
        constexpr int kWidth = 40;
        std::vector<uint8_t> source;
        for (int k = 0; k < kWidth / 2; ++k) {
            source.insert(source.end(), {c.y, c.u, c.y, c.v});
        }
        std::vector<uint8_t> row(3 * kWidth);
        camera::yuy2RowToBgr(source.data(), row.data(), kWidth, conversion);
        for (int x = 0; x < kWidth; ++x) {
            EXPECT_NEAR(row[3 * x], c.blue, 1) << "pixel " << x;
            EXPECT_NEAR(row[3 * x + 1], c.green, 1) << "pixel " << x;
            EXPECT_NEAR(row[3 * x + 2], c.red, 1) << "pixel " << x;
        }
    }
}

// A pixel depends only on its pair and the pairs beside it: each pair of a
// long row comes out as it does in a row of just those three pairs, where
// it is converted one pixel at a time, whatever the row's length and the
// chroma siting.
TEST(DesktopVideo, Yuy2PixelsDoNotDependOnWhereInTheRowTheyAre) {
    port::videoInitialize();
    for (const char* site : {"", ",chroma-site=mpeg2"}) {
        for (int width : {16, 17, 18, 19, 20, 21, 22, 23, 47, 640}) {
            SCOPED_TRACE(std::to_string(width) + site);
            const std::string caps = "video/x-raw,format=YUY2,width=" + std::to_string(width) + ",height=1" + site;
            GstCaps* parsed = gst_caps_from_string(caps.c_str());
            GstVideoInfo info;
            ASSERT_TRUE(gst_video_info_from_caps(&info, parsed));
            gst_caps_unref(parsed);
            const camera::Yuy2Conversion conversion = desktop::yuy2Conversion(info);
            std::vector<uint8_t> source = yuy2Frame(width, 1, true);
            source.resize(camera::yuy2RowBytes(width));
            std::vector<uint8_t> row(3 * width);
            camera::yuy2RowToBgr(source.data(), row.data(), width, conversion);
            const int pairs = (width + 1) / 2;
            for (int k = 1; k + 1 < pairs; ++k) {
                uint8_t alone[18];
                camera::yuy2RowToBgr(&source[4 * (k - 1)], alone, 6, conversion);
                for (int i = 0; i < 6 && 6 * k + i < 3 * width; ++i) {
                    ASSERT_EQ(row[6 * k + i], alone[6 + i]) << "pair " << k << " byte " << i;
                }
            }
        }
    }
}

TEST(DesktopVideo, NullHandlesAreRefusedWithoutHarm) {
    BitmapInfoHeader header{};
    uint8_t byte = 0;
    EXPECT_EQ(port::readConnectedFormat(nullptr, header), -1);
    EXPECT_EQ(port::copyCurrentFrame(nullptr, 1, &byte), -1);
    port::Chain chain;
    port::buildChain(nullptr, nullptr, chain);
    EXPECT_EQ(chain.grabber, nullptr);
    EXPECT_EQ(port::bindMoniker(nullptr), nullptr);
}

}  // namespace

namespace {

// Device data is never trusted: a frame's planes are used only where the
// layout or the buffer's video meta puts them wholly inside the buffer, for
// every format the copies take.
TEST(DesktopVideo, FramePlanesOutsideTheBufferAreRefused) {
    struct Case {
        const char* what;
        GstVideoFormat format;
        int width;
        int height;
        bool meta;
        GstVideoFormat metaFormat;
        int metaWidth;
        guint planes;
        gsize offset[3];
        gint stride[3];
        size_t bytes;  // the buffer's size
        bool accepted;
    };
    const GstVideoFormat bgr = GST_VIDEO_FORMAT_BGR;
    const GstVideoFormat i420 = GST_VIDEO_FORMAT_I420;
    const Case cases[] = {
        {"BGR, no meta", bgr, 64, 48, false, bgr, 64, 1, {}, {}, 192 * 48, true},
        {"BGR, no meta, one byte short", bgr, 64, 48, false, bgr, 64, 1, {}, {}, 192 * 48 - 1, false},
        {"BGR, padded rows", bgr, 64, 48, true, bgr, 64, 1, {16}, {200}, 16 + 200 * 47 + 192, true},
        {"BGR, huge stride", bgr, 64, 48, true, bgr, 64, 1, {0}, {0x7FFFFFFF}, 192 * 48, false},
        {"BGR, negative stride", bgr, 64, 48, true, bgr, 64, 1, {192 * 47}, {-192}, 192 * 48, false},
        {"BGR, stride short of a row", bgr, 64, 48, true, bgr, 64, 1, {0}, {191}, 192 * 48, false},
        {"BGR, offset past the end", bgr, 64, 48, true, bgr, 64, 1, {0xFFFFFFFFu}, {192}, 192 * 48, false},
        {"BGR, last row past the end", bgr, 64, 48, true, bgr, 64, 1, {1}, {192}, 192 * 48, false},
        {"meta of another format", bgr, 64, 48, true, GST_VIDEO_FORMAT_RGB, 64, 1, {0}, {192}, 192 * 48, false},
        {"meta of another size", bgr, 64, 48, true, bgr, 63, 1, {0}, {192}, 192 * 48, false},
        {"I420, no meta", i420, 32, 16, false, i420, 32, 3, {}, {}, 32 * 16 + 2 * 16 * 8, true},
        {"I420, too few planes", i420, 32, 16, true, i420, 32, 1, {0, 512, 640}, {32, 16, 16}, 768, false},
        {"I420, chroma past the end", i420, 32, 16, true, i420, 32, 3, {0, 512, 700}, {32, 16, 16}, 768, false},
        {"I420, chroma stride short", i420, 32, 16, true, i420, 32, 3, {0, 512, 640}, {32, 15, 16}, 768, false},
    };
    port::videoInitialize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_set_format(&info, c.format, static_cast<guint>(c.width), static_cast<guint>(c.height)));
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, c.bytes, nullptr);
        if (c.meta) {
            gsize offsets[GST_VIDEO_MAX_PLANES] = {c.offset[0], c.offset[1], c.offset[2], 0};
            gint strides[GST_VIDEO_MAX_PLANES] = {c.stride[0], c.stride[1], c.stride[2], 0};
            gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, c.metaFormat,
                                           static_cast<guint>(c.metaWidth), static_cast<guint>(c.height), c.planes,
                                           offsets, strides);
        }
        GstMapInfo map;
        ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
        desktop::FramePlanes planes;
        EXPECT_EQ(desktop::framePlanes(info, gst_buffer_get_video_meta(buffer), map.data, map.size, planes), c.accepted);
        gst_buffer_unmap(buffer, &map);
        gst_buffer_unref(buffer);
    }
}

// A camera sending frames again: whatever part of the frame changes, the
// block ends as a first copy of the frame would make it, and 1 (nothing
// written) comes exactly when the sampled pixels are those already held.
TEST(DesktopVideo, ARepeatedFrameLeavesTheBlockAsAFreshCopyWouldMakeIt) {
    struct Case {
        const char* what;
        GstVideoFormat format;
        int width;
        int height;
    };
    const Case cases[] = {
        {"BGR, every column sampled", GST_VIDEO_FORMAT_BGR, 64, 48},
        {"BGR, a third of the columns", GST_VIDEO_FORMAT_BGR, 1000, 300},
        {"BGR, too wide to hash the row", GST_VIDEO_FORMAT_BGR, 2000, 300},
        {"RGB", GST_VIDEO_FORMAT_RGB, 1000, 300},
        {"YUY2", GST_VIDEO_FORMAT_YUY2, 1001, 300},
        {"YUY2, too wide to hash the row", GST_VIDEO_FORMAT_YUY2, 4000, 300},
        {"I420", GST_VIDEO_FORMAT_I420, 1000, 300},
    };
    port::videoInitialize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_set_format(&info, c.format, static_cast<guint>(c.width), static_cast<guint>(c.height)));
        std::vector<uint8_t> frame(GST_VIDEO_INFO_SIZE(&info));
        for (size_t i = 0; i < frame.size(); ++i) {
            frame[i] = static_cast<uint8_t>(i * 7 + i / 977);
        }
        ResizeSamples samples;
        resizeSamples(c.width, c.height, kPictureWidth, kPictureHeight, samples);
        const int32_t blockSize = static_cast<int32_t>(rowStride(c.width) * c.height);
        camera::Yuy2Conversion limited = camera::yuy2Conversion(camera::Yuy2Colorimetry{});
        camera::Yuy2Colorimetry fullColorimetry;
        fullColorimetry.fullRange = true;
        const camera::Yuy2Conversion full = camera::yuy2Conversion(fullColorimetry);
        const bool converted = c.format == GST_VIDEO_FORMAT_YUY2 || c.format == GST_VIDEO_FORMAT_I420;
        // A byte of the first sampled row: one the samples read, one beside
        // them when the frame is wider than the picture.
        desktop::FramePlanes planes;
        ASSERT_TRUE(desktop::framePlanes(info, nullptr, frame.data(), frame.size(), planes));
        const size_t rowStart = static_cast<size_t>(samples.rows[0]) * static_cast<size_t>(planes.stride[0]);
        const size_t pixelBytes = c.format == GST_VIDEO_FORMAT_I420 ? 1 : c.format == GST_VIDEO_FORMAT_YUY2 ? 2 : 3;
        const size_t sampledByte = rowStart + pixelBytes * static_cast<size_t>(samples.columns[1]);
        const bool gaps = samples.columns[1] - samples.columns[0] > 2;
        // A YUY2 luma byte of a column no sample reads (each pair's chroma is).
        const size_t besideByte = rowStart + pixelBytes * static_cast<size_t>(samples.columns[1] - 1);
        struct Step {
            const char* what;
            size_t changed;  // the byte changed before the copy, or none
            bool fullRange;
            int expected;
        };
        const size_t none = SIZE_MAX;
        const Step steps[] = {
            {"first", none, false, 0},
            {"the same bytes", none, false, 1},
            {"a sampled byte", sampledByte, false, 0},
            {"the same bytes again", none, false, 1},
            {"a byte beside the samples", gaps && c.format != GST_VIDEO_FORMAT_YUY2 ? besideByte : none, false, 1},
            {"another conversion", none, converted, converted ? 0 : 1},
        };
        std::vector<uint8_t> block(static_cast<size_t>(blockSize), 0);
        desktop::CopyScratch scratch;
        bool holds = false;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            if (step.changed != none) {
                frame[step.changed] = static_cast<uint8_t>(frame[step.changed] + 101);
            }
            ASSERT_TRUE(desktop::framePlanes(info, nullptr, frame.data(), frame.size(), planes));
            const camera::Yuy2Conversion& conversion = step.fullRange ? full : limited;
            EXPECT_EQ(desktop::copySamples(planes, samples, conversion, blockSize, block.data(), scratch, holds),
                      step.expected);
            holds = true;
            std::vector<uint8_t> fresh(static_cast<size_t>(blockSize), 0);
            desktop::CopyScratch freshScratch;
            ASSERT_EQ(desktop::copySamples(planes, samples, conversion, blockSize, fresh.data(), freshScratch, false), 0);
            EXPECT_EQ(block, fresh);
        }
    }
}

// A sample is the last one's picture again only when it is the same bytes
// by reference, which nothing can have written while the last is held.
TEST(DesktopVideo, ASampleRepeatsThePictureOnlyWhenItSharesItsMemory) {
    port::videoInitialize();
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGR,width=4,height=2,framerate=30/1");
    GstCaps* sameCaps = gst_caps_copy(caps);
    GstCaps* otherCaps = gst_caps_from_string("video/x-raw,format=BGR,width=2,height=4,framerate=30/1");
    GstBuffer* first = gst_buffer_new_allocate(nullptr, 24, nullptr);
    gst_buffer_memset(first, 0, 0x42, 24);
    const auto withMeta = [](GstBuffer* buffer, gint stride) {
        gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
        gint strides[GST_VIDEO_MAX_PLANES] = {stride};
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_BGR, 4, 2, 1, offsets,
                                       strides);
        return buffer;
    };
    struct Case {
        const char* what;
        GstBuffer* buffer;  // owned by the case
        GstCaps* caps;
        bool repeats;
    };
    GstBuffer* written = gst_buffer_copy(first);
    gst_buffer_memset(written, 0, 0x42, 1);  // the same byte, written: its memory is copied first
    GstBuffer* longer = gst_buffer_copy(first);
    gst_buffer_append_memory(longer, gst_allocator_alloc(nullptr, 4, nullptr));
    const Case cases[] = {
        {"the same buffer again", gst_buffer_ref(first), caps, true},
        {"a copy sharing its memory", gst_buffer_copy(first), caps, true},
        {"equal caps of another object", gst_buffer_copy(first), sameCaps, true},
        {"the same bytes in new memory", gst_buffer_copy_deep(first), caps, false},
        {"a copy written to", written, caps, false},
        {"other caps over the same memory", gst_buffer_copy(first), otherCaps, false},
        {"a memory more", longer, caps, false},
        {"planes placed by a meta", withMeta(gst_buffer_copy(first), 12), caps, false},
    };
    GstSample* earlier = gst_sample_new(first, caps, nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GstSample* later = gst_sample_new(c.buffer, c.caps, nullptr, nullptr);
        EXPECT_EQ(desktop::repeatsPicture(earlier, later), c.repeats);
        gst_sample_unref(later);
        gst_buffer_unref(c.buffer);
    }
    // Metas on both: equal places repeat, other strides do not.
    GstBuffer* metaFirst = withMeta(gst_buffer_copy(first), 12);
    GstSample* metaEarlier = gst_sample_new(metaFirst, caps, nullptr, nullptr);
    for (const gint stride : {12, 16}) {
        GstBuffer* buffer = withMeta(gst_buffer_copy(first), stride);
        GstSample* later = gst_sample_new(buffer, caps, nullptr, nullptr);
        EXPECT_EQ(desktop::repeatsPicture(metaEarlier, later), stride == 12) << "stride " << stride;
        gst_sample_unref(later);
        gst_buffer_unref(buffer);
    }
    gst_sample_unref(metaEarlier);
    gst_buffer_unref(metaFirst);
    gst_sample_unref(earlier);
    gst_buffer_unref(first);
    gst_caps_unref(otherCaps);
    gst_caps_unref(sameCaps);
    gst_caps_unref(caps);
}

// A camera sending one picture again and again, each time in a buffer of its
// own: the first copy writes the block, the repeats leave it, and the block
// is the frame.
TEST(DesktopVideo, AStillCamerasRepeatsLeaveTheBlockAsItIs) {
    Camera camera("Still,64x48,30,102030,still");
    BitmapInfoHeader header{};
    ASSERT_EQ(port::readConnectedFormat(camera.grabber(), header), 0);
    std::vector<uint8_t> frame(header.biSizeImage, 0xAB);
    uint64_t held = 0;
    int firstCopy = -1;
    for (int wait = 0; wait < 200 && firstCopy != 0; ++wait) {
        firstCopy = copyInto(camera, frame, &held);
        usleep(10 * 1000);
    }
    ASSERT_EQ(firstCopy, 0);
    ASSERT_NO_FATAL_FAILURE(assertUniformBgr(frame, 0x30, 0x20, 0x10, 0));
    const uint64_t firstHeld = held;
    std::fill(frame.begin(), frame.end(), 0xEE);  // only a copy would mend it
    for (int wait = 0; wait < 200 && held == firstHeld; ++wait) {
        ASSERT_EQ(copyInto(camera, frame, &held), 1);
        usleep(10 * 1000);
    }
    EXPECT_NE(held, firstHeld) << "no second frame in 2 s";
    EXPECT_EQ(frame, std::vector<uint8_t>(frame.size(), 0xEE));
}

// Whatever single bit of a block changes, and however two of its 16-byte
// pieces trade places, the hash changes: a row told unchanged would
// stay as it was in the block. Lengths around the 64-byte step and its 8-byte tail.
TEST(DesktopVideo, EveryChangedBitOrMovedPieceChangesTheContentHash) {
    for (const size_t length : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{31}, size_t{32}, size_t{63},
                                size_t{64}, size_t{65}, size_t{127}, size_t{128}, size_t{200}, size_t{1918}}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i) {
            bytes[i] = static_cast<uint8_t>(i * 37 + i / 256 * 101 + 11);  // no two 16-byte pieces alike
        }
        const uint64_t original = desktop::contentHash(bytes.data(), bytes.size());
        for (size_t bit = 0; bit < 8 * length; ++bit) {
            bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] ^ (1u << (bit % 8)));
            ASSERT_NE(desktop::contentHash(bytes.data(), bytes.size()), original) << "bit " << bit;
            bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] ^ (1u << (bit % 8)));
        }
        for (size_t piece = 16; piece + 16 <= length; piece += 16) {
            std::vector<uint8_t> swapped = bytes;
            std::swap_ranges(swapped.begin(), swapped.begin() + 16, swapped.begin() + static_cast<ptrdiff_t>(piece));
            EXPECT_NE(desktop::contentHash(swapped.data(), swapped.size()), original) << "piece " << piece;
        }
        // A block one byte longer, the extra byte zero, is another block.
        std::vector<uint8_t> longer = bytes;
        longer.push_back(0);
        EXPECT_NE(desktop::contentHash(longer.data(), longer.size()), original);
    }
}

}  // namespace
