// What a camera can hand us, fuzzed: the connected bitmap header with any
// field values, frames of any byte size, and formats that change while the
// program runs, through shaping, grabbing, resizing and compositing. The
// camera is the fake's; the images are the program's own state, with the
// program's own frame tick.
//
// Input: 40 bytes of connected header, one byte of how it arrives, then
// operations of one byte each followed by their arguments (a short input
// reads as zeros).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "image/composite.h"
#include "image/picture_size.h"
#include "image/resample.h"
#include "tests/fake/fake_log.h"
#include "tests/fake/fake_message_box.h"
#include "tests/fake/fake_video_devices.h"
#include "tests/fake/fake_window_system.h"
#include "tests/support/array_allocations.h"
#include "tests/support/fresh_process.h"

// A header may ask for a block of any size. Allocations past what a camera
// could use fail, as they would on a machine without the memory; the
// program must live with the null block either way.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

namespace {

constexpr uint32_t kMaxFrameBytes = 1u << 22;
constexpr int kMaxOperations = 16;

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }

    void read(void* out, size_t bytes) {
        std::memset(out, 0, bytes);
        const size_t available = std::min(bytes, size_ - std::min(position_, size_));
        if (available > 0) std::memcpy(out, data_ + position_, available);
        position_ += bytes;
    }

    template <typename T>
    T take() {
        T value;
        read(&value, sizeof value);
        return value;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// Bit 0 of `arrival`: the header goes straight into the device record, as a
// backend that checks nothing would leave it, instead of through the
// format read of chain building.
void connect(const BitmapInfoHeader& header, uint8_t arrival) {
    const bool straight = (arrival & 1) != 0;
    fake::Camera camera;
    if (!straight) camera.format = header;
    fake::addCamera(camera);
    fake::queueMessageBoxAnswer(IDYES);
    if (app.captureGraph.open(1) < 1) return;
    if (straight) app.captureGraph.devices[0].bitmapInfo.bmiHeader = header;
}

// The camera reconnects with another format while the images keep theirs.
void reconnect(const BitmapInfoHeader& header, uint8_t arrival) {
    std::destroy_at(&app.captureGraph);
    fake::resetVideoDevices();
    fake::resetWindowSystem();
    std::construct_at(&app.captureGraph);
    connect(header, arrival);
}

// Whole rows lit or dark: cheap, and enough to reach both sides of the
// compositing test.
void lightMask(DibImage& mask, uint8_t pattern) {
    if (!mask.hasRows() || mask.width() <= 0) return;
    for (int32_t y = 0; y < mask.height(); ++y) {
        std::memset(mask.row(y), (y & (pattern | 1)) != 0 ? 255 : 0, static_cast<size_t>(mask.width()) * 3);
    }
}

// One byte value throughout: the copy is what is fuzzed, not the picture.
std::vector<uint8_t> frameOf(uint32_t bytes, uint8_t value) { return std::vector<uint8_t>(bytes, value); }

int32_t sizeArgument(Input& input) { return static_cast<int32_t>(input.take<int8_t>()) * 4; }

DibImage& imageArgument(uint8_t which) {
    switch (which % 4) {
        case 0: return app.frameImage;
        case 1: return app.scaledImage;
        case 2: return app.maskImage;
        default: return app.outputImage;
    }
}

// The next allocation of one of the blocks the images hold fails.
void failBlock(uint8_t which) {
    const BitmapInfoHeader& header = app.captureGraph.devices[0].bitmapInfo.bmiHeader;
    const size_t rows = static_cast<size_t>(std::max<int32_t>(header.biHeight, 0)) * sizeof(uint8_t*);
    switch (which % 4) {
        case 0: support::failArrayAllocations(header.biSizeImage); break;
        case 1: support::failArrayAllocations(rows); break;
        case 2: support::failArrayAllocations(static_cast<size_t>(kPictureHeight) * 3 * kPictureWidth); break;
        default: support::failArrayAllocations(static_cast<size_t>(kPictureHeight) * sizeof(uint8_t*)); break;
    }
}

void latestFrame(Input& input) {
    const uint8_t mode = input.take<uint8_t>();
    const uint8_t seed = input.take<uint8_t>();
    uint32_t bytes = 0;
    if ((mode & 1) != 0) {
        // Near the recorded frame size, where a copy just fits or just fails.
        const int64_t near = static_cast<int64_t>(app.captureGraph.frameSize(0)) + input.take<int8_t>();
        bytes = static_cast<uint32_t>(std::clamp<int64_t>(near, 0, kMaxFrameBytes));
    } else {
        bytes = input.take<uint32_t>() % kMaxFrameBytes;
    }
    fake::setLatestFrame(0, frameOf(bytes, seed));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    freshProcess();

    const auto header = input.take<BitmapInfoHeader>();
    connect(header, input.take<uint8_t>());
    // Start-up as the program does it.
    app.captureGraph.shapeImage(0, app.frameImage);
    app.scaledImage.create(kPictureWidth, kPictureHeight);
    app.maskImage.create(kPictureWidth, kPictureHeight);
    app.outputImage.create(kPictureWidth, kPictureHeight);
    app.maskImage.clear();
    lightMask(app.maskImage, 1);

    for (int done = 0; done < kMaxOperations && !input.empty(); ++done) {
        switch (input.take<uint8_t>() % 9) {
            case 0:
                latestFrame(input);
                break;
            case 1:
                if (app.captureGraph.deviceCount > 0) frameTick();
                break;
            case 2:
                if (app.captureGraph.deviceCount > 0) app.captureGraph.shapeImage(0, app.frameImage);
                break;
            case 3:
                if (app.captureGraph.deviceCount > 0) app.captureGraph.grabFrame(0, app.frameImage);
                break;
            case 4: {
                const int32_t width = sizeArgument(input);
                const int32_t height = sizeArgument(input);
                resizeImage(app.frameImage, app.scaledImage, width, height);
                break;
            }
            case 5: {
                // Mask and output of their own shapes, smaller or larger than the source.
                const uint8_t which = input.take<uint8_t>();
                const int32_t width = sizeArgument(input);
                const int32_t height = sizeArgument(input);
                if ((which & 2) != 0) {
                    app.maskImage.create(width, height);
                    lightMask(app.maskImage, static_cast<uint8_t>(which >> 2));
                }
                if ((which & 4) != 0) app.outputImage.create(width, height);
                const DibImage& source = (which & 1) != 0 ? app.scaledImage : app.frameImage;
                compositeMaskedGrey(source, app.maskImage, app.outputImage);
                break;
            }
            case 6:
                failBlock(input.take<uint8_t>());
                break;
            case 7: {
                const auto changed = input.take<BitmapInfoHeader>();
                reconnect(changed, input.take<uint8_t>());
                break;
            }
            default:
                imageArgument(input.take<uint8_t>()).reset();
                break;
        }
    }
    support::resetMemory();
    fake::clearCalls();
    return 0;
}
