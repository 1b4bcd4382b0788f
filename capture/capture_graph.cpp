#include "capture/capture_graph.h"

#include <cstring>
#include <string>

#include "image/dib_image.h"

namespace {

constexpr const char* kNoDeviceText = "ビデオキャプチャデバイスが存在しません";
constexpr const char* kBindFailedText = "バインド失敗";
constexpr const char* kErrorCaption = "ERROR";
constexpr const char* kUseDeviceCaption = "このデバイスを使用しますか？";

constexpr size_t kNameBytes = sizeof(CaptureDevice::name);

// The longest prefix of `text` that fits in `limit` bytes without splitting
// a UTF-8 character.
size_t utf8Prefix(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text.size();
    size_t length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return length;
}

// Only a bottom-up, uncompressed 24-bit header whose rows fit inside its
// image size can describe a frame that is copied byte for byte.
bool usableFormat(const BitmapInfoHeader& header) {
    if (header.biBitCount != 24 || header.biCompression != BI_RGB_COMPRESSION) return false;
    if (header.biWidth <= 0 || header.biHeight <= 0) return false;
    // Divided rather than multiplied: height x stride can pass 64 bits.
    return header.biSizeImage <= 0x7FFFFFFFu &&
           rowStride(header.biWidth) <= static_cast<int64_t>(header.biSizeImage) / header.biHeight;
}

// An uncompressed bitmap may leave its image size 0; its rows then fill
// exactly height x stride bytes, which is what the copy is sized by.
void completeImageSize(BitmapInfoHeader& header) {
    if (header.biSizeImage != 0 || header.biBitCount != 24 || header.biCompression != BI_RGB_COMPRESSION) return;
    if (header.biWidth <= 0 || header.biHeight <= 0) return;
    const int64_t stride = rowStride(header.biWidth);
    // Past the signed 32-bit block size the header stays refused.
    if (stride > 0x7FFFFFFF / header.biHeight) return;
    header.biSizeImage = static_cast<uint32_t>(stride * header.biHeight);
}

}  // namespace

CaptureGraph::CaptureGraph() {
    port::videoInitialize();
    std::memset(devices, 0, sizeof devices);
}

CaptureGraph::~CaptureGraph() { close(); }

int CaptureGraph::open(int maxDevices) {
    // The records bound the limit; a larger one would write past them.
    if (maxDevices > kMaxDevices) maxDevices = kMaxDevices;
    const int count = chooseDevices(devices, maxDevices);
    if (count < 0) return count;
    graph = port::createGraph();
    for (int i = 0; i < count; ++i) buildChain(devices[i]);
    if (graph != nullptr) control = port::queryMediaControl(graph);
    if (control != nullptr) port::runGraph(control);
    deviceCount = count;
    return count;
}

void CaptureGraph::close() {
    if (closed_) return;
    closed_ = true;
    if (control != nullptr) port::stopGraph(control);
    for (int i = 0; i < deviceCount; ++i) releaseDevice(devices[i]);
    if (control != nullptr) port::release(control);
    if (graph != nullptr) port::release(graph);
    control = nullptr;
    graph = nullptr;
    deviceCount = 0;
    port::videoUninitialize();
}

int CaptureGraph::chooseDevices(CaptureDevice* records, int maxDevices) {
    port::DeviceEnumerator enumerator = port::createDeviceEnumerator();
    // Without the system enumerator no device can be reached: the same as none.
    port::MonikerEnum monikers = enumerator != nullptr ? port::enumerateVideoInputs(enumerator) : nullptr;
    if (monikers == nullptr) {
        port::messageBox(kNoDeviceText, kErrorCaption, MB_OK);
        if (enumerator != nullptr) port::release(enumerator);
        return -1;
    }
    int count = 0;
    for (;;) {
        port::Moniker moniker = nullptr;
        if (port::nextMoniker(monikers, moniker) != 0) break;
        if (count >= maxDevices) {
            port::release(moniker);
            break;
        }
        char name[kNameBytes];
        readFriendlyName(moniker, name);
        if (port::messageBox(name, kUseDeviceCaption, MB_YESNO) == IDYES) {
            port::Filter filter = port::bindMoniker(moniker);
            if (filter == nullptr) {
                port::messageBox(kBindFailedText, kErrorCaption, MB_OK);
            } else {
                records[count].deviceFilter = filter;
                std::memcpy(records[count].name, name, kNameBytes);
                ++count;
            }
        }
        port::release(moniker);
    }
    port::release(monikers);
    port::release(enumerator);
    return count;
}

void CaptureGraph::readFriendlyName(port::Moniker moniker, char* buffer) {
    std::string name;
    // An unreadable name is offered as an empty one.
    if (port::readFriendlyName(moniker, name) != 0) name.clear();
    const size_t length = utf8Prefix(name, kNameBytes - 1);
    std::memset(buffer, 0, kNameBytes);
    std::memcpy(buffer, name.data(), length);
}

void CaptureGraph::buildChain(CaptureDevice& device) {
    if (graph == nullptr || device.deviceFilter == nullptr) return;
    port::Chain chain;
    port::buildChain(graph, device.deviceFilter, chain);
    device.builder = chain.builder;
    device.grabberFilter = chain.grabberFilter;
    device.grabber = chain.grabber;
    readFormat(device);
}

void CaptureGraph::readFormat(CaptureDevice& device) {
    // A format that cannot be read or used leaves the header zero, so that
    // no image is ever shaped to a frame it cannot hold.
    if (device.grabber == nullptr) return;
    BitmapInfoHeader header;
    std::memset(&header, 0, sizeof header);
    if (port::readConnectedFormat(device.grabber, header) != 0) return;
    completeImageSize(header);
    if (!usableFormat(header)) return;
    device.bitmapInfo.bmiHeader = header;
}

void CaptureGraph::releaseDevice(CaptureDevice& device) {
    if (device.grabber != nullptr) {
        port::setBufferSamples(device.grabber, false);
        port::release(device.grabber);
    }
    if (device.grabberFilter != nullptr) port::release(device.grabberFilter);
    if (device.builder != nullptr) port::release(device.builder);
    if (device.deviceFilter != nullptr) port::release(device.deviceFilter);
    std::memset(&device, 0, sizeof device);
}

int32_t CaptureGraph::frameSize(int device) const {
    if (device < 0 || device >= deviceCount) return 0;
    return static_cast<int32_t>(devices[device].bitmapInfo.bmiHeader.biSizeImage);
}

int CaptureGraph::copyFrame(int device, uint8_t* buffer) {
    if (device < 0 || device >= deviceCount || buffer == nullptr) return -1;
    port::Grabber grabber = devices[device].grabber;
    if (grabber == nullptr) return -1;
    return port::copyCurrentFrame(grabber, frameSize(device), buffer) < 0 ? -1 : 0;
}

int CaptureGraph::shapeImage(int device, DibImage& image) {
    if (image.pixels() != nullptr) image.reset();
    if (device < 0 || device >= deviceCount) return -1;
    devices[device].heldBlock = nullptr;
    devices[device].heldFrame = 0;
    const int result = image.setHeader(devices[device].bitmapInfo);
    // Until the first frame arrives the picture is black, not stale heap.
    if (result == 0) image.clear();
    return result;
}

int CaptureGraph::grabFrame(int device, DibImage& image, bool* written) {
    bool shaped = false;
    if (image.pixels() == nullptr || image.imageSize() != frameSize(device)) {
        image.reset();
        shapeImage(device, image);
        shaped = true;
    }
    if (written != nullptr) *written = shaped;
    // Shaping may have left no block; nothing is copied then.
    if (device < 0 || device >= deviceCount || image.pixels() == nullptr) return -1;
    CaptureDevice& record = devices[device];
    if (record.grabber == nullptr) return -1;
    if (record.heldBlock != image.pixels()) {
        record.heldBlock = image.pixels();
        record.heldFrame = 0;
    }
    const int result = port::copyCurrentFrame(record.grabber, frameSize(device), image.pixels(), &record.heldFrame);
    if (result == 0 && written != nullptr) *written = true;
    return result < 0 ? -1 : 0;
}
