// Drives the video half of the Windows backend against the test camera,
// without the core: enumerate, name, bind, build the chain, run, read the
// connected format and copy frames. Prints what it saw and exits non-zero on
// the first broken promise of the port.
//
//   camera_probe.exe <width> <height> [<tolerance>]   the connection expected
//   camera_probe.exe unbound                           no mode can connect
// with the name the camera was registered under in LUMENWICK_TEST_CAMERA_NAME
// (the environment keeps it in UTF-16, which a command line in the ANSI code
// page would not) and its modes in the camera's own variables. The colours
// arrive exactly from an RGB camera, within `tolerance` from a YUV one.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/bitmap_info.h"
#include "image/picture_size.h"
#include "image/resize_samples.h"
#include "platform/port.h"
#include "tests/cameras/directshow/test_picture.h"

namespace {

// Running count of failed checks, added to by `check` and read by `main` at the end to choose the
// exit code.
int failures = 0;

// A failure is recorded but does not stop the run, so one run can report several broken promises.
// Code that cannot go on after a failure has to test the value again itself, as `main` does for
// `monikers`.
void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) {
        ++failures;
    }
}

// The pixel (x, y), y counted from the top, of a bottom-up 24-bit frame.
const unsigned char* pixelAt(const std::vector<unsigned char>& frame, int width, int height, int x, int y) {
    // Rows are stored from the bottom up: with height 240, y = 0 is row 239 of the buffer and y =
    // 239 starts at offset 0.
    const int64_t stride = rowStride(width);
    return frame.data() + (height - 1 - y) * stride + 3 * x;
}

int tolerance = 0;

bool within(int seen, int wanted) { return seen >= wanted - tolerance && seen <= wanted + tolerance; }

bool isColour(const unsigned char* bgr, const unsigned char* rgb) {
    return within(bgr[0], rgb[2]) && within(bgr[1], rgb[1]) && within(bgr[2], rgb[0]);
}

}  // namespace

int main(int argc, char** argv) {
    const wchar_t* wideName = _wgetenv(L"LUMENWICK_TEST_CAMERA_NAME");
    const bool unbound = argc == 2 && std::strcmp(argv[1], "unbound") == 0;
    if ((argc != 3 && argc != 4 && !unbound) || wideName == nullptr) {
        std::fprintf(stderr, "usage: LUMENWICK_TEST_CAMERA_NAME=<name> camera_probe <width> <height> [<tolerance>]\n"
                             "       LUMENWICK_TEST_CAMERA_NAME=<name> camera_probe unbound\n");
        return 2;
    }
    char utf8Name[1024] = {};
    WideCharToMultiByte(CP_UTF8, 0, wideName, -1, utf8Name, sizeof utf8Name - 1, nullptr, nullptr);
    const std::string expectedName = utf8Name;
    const int width = unbound ? 0 : std::atoi(argv[1]);
    const int height = unbound ? 0 : std::atoi(argv[2]);
    tolerance = argc == 4 ? std::atoi(argv[3]) : 0;

    port::videoInitialize();
    port::DeviceEnumerator enumerator = port::createDeviceEnumerator();
    check(enumerator != nullptr, "the system device enumerator is made");
    port::MonikerEnum monikers = port::enumerateVideoInputs(enumerator);
    check(monikers != nullptr, "the video input category has a device");
    if (monikers == nullptr) {
        port::release(enumerator);
        port::videoUninitialize();
        return 1;
    }
    port::Moniker moniker = nullptr;
    check(port::nextMoniker(monikers, moniker) == 0, "the first moniker is fetched");
    std::string name;
    check(port::readFriendlyName(moniker, name) == 0, "the friendly name is read");
    std::printf("name: %s\n", name.c_str());
    check(name == expectedName, "the friendly name arrives whole in UTF-8");
    port::Filter device = port::bindMoniker(moniker);
    if (unbound) {
        // None of the camera's modes connects: the camera fails to bind.
        check(device == nullptr, "a camera of which no mode connects does not bind");
        port::release(device);
        port::release(moniker);
        port::release(monikers);
        port::release(enumerator);
        port::videoUninitialize();
        std::printf("%d failed\n", failures);
        return failures == 0 ? 0 : 1;
    }
    check(device != nullptr, "the moniker binds to a filter");
    port::Moniker another = nullptr;
    check(port::nextMoniker(monikers, another) != 0 && another == nullptr, "there is no second device");
    port::release(moniker);
    port::release(monikers);
    port::release(enumerator);

    port::Graph graph = port::createGraph();
    check(graph != nullptr, "the filter graph is made");
    port::Chain chain;
    port::buildChain(graph, device, chain);
    check(chain.builder != nullptr && chain.grabberFilter != nullptr && chain.grabber != nullptr,
          "the chain has its builder, grabber filter and grabber");

    BitmapInfo info{};
    check(port::readConnectedFormat(chain.grabber, info.bmiHeader) == 0, "the connected format is read");
    const BitmapInfoHeader& header = info.bmiHeader;
    std::printf("format: %dx%d, %d bits, %u bytes\n", static_cast<int>(header.biWidth),
                static_cast<int>(header.biHeight), header.biBitCount, header.biSizeImage);
    check(header.biSize == 40 && header.biWidth == width && header.biHeight == height && header.biBitCount == 24 &&
              header.biCompression == BI_RGB_COMPRESSION && header.biSizeImage == rowStride(width) * height,
          "the connected format is the camera's 24-bit RGB at its size");

    port::MediaControl control = port::queryMediaControl(graph);
    check(control != nullptr, "the graph has its run control");
    const auto size = static_cast<int32_t>(rowStride(width) * height);
    std::vector<unsigned char> frame(static_cast<size_t>(size) + 1, 0xA5);

    check(port::copyCurrentFrame(chain.grabber, size, frame.data()) != 0 && frame[0] == 0xA5,
          "before the graph runs no frame is there and the buffer stays untouched");
    port::runGraph(control);
    int copied = -1;
    for (int attempt = 0; attempt < 500 && copied != 0; ++attempt) {
        Sleep(10);
        copied = port::copyCurrentFrame(chain.grabber, size, frame.data());
    }
    check(copied == 0, "a frame arrives within 5 s of running the graph");
    if (copied == 0) {
        // The copy fills at least the pixels the picture's resize reads: the
        // outermost of those in each half.
        ResizeSamples samples;
        resizeSamples(width, height, kPictureWidth, kPictureHeight, samples);
        int topEnd = samples.rows.front();
        int bottomStart = samples.rows.back();
        for (int32_t row : samples.rows) {
            if (row < height / 2) topEnd = row;
            if (row >= height / 2 && row < bottomStart) bottomStart = row;
        }
        const int left = samples.columns.front();
        const int right = samples.columns.back();
        check(isColour(pixelAt(frame, width, height, left, samples.rows.front()), test_picture::kColourA) &&
                  isColour(pixelAt(frame, width, height, right, topEnd), test_picture::kColourA),
              "the top half of the picture is colour A");
        check(isColour(pixelAt(frame, width, height, left, samples.rows.back()), test_picture::kColourB) &&
                  isColour(pixelAt(frame, width, height, right, bottomStart), test_picture::kColourB),
              "the bottom half of the picture is colour B");
        check(frame[static_cast<size_t>(size)] == 0xA5, "the copy stays inside the frame");
    }
    std::vector<unsigned char> small(static_cast<size_t>(size), 0x5A);
    check(port::copyCurrentFrame(chain.grabber, size - 1, small.data()) != 0 && small[0] == 0x5A &&
              small[static_cast<size_t>(size) - 2] == 0x5A,
          "a frame larger than the buffer is refused and the buffer stays untouched");

    port::stopGraph(control);
    port::setBufferSamples(chain.grabber, false);
    port::release(chain.grabber);
    port::release(chain.grabberFilter);
    port::release(chain.builder);
    port::release(device);
    port::release(control);
    port::release(graph);
    port::videoUninitialize();
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
