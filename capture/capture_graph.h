// CaptureGraph: the cameras offered to the user, one graph of capture
// chains, and the latest frame of each chosen device.
#pragma once

#include <cstdint>

#include "image/bitmap_info.h"
#include "platform/port.h"

class DibImage;

struct CaptureDevice {
    char name[256];  // UTF-8, NUL-terminated
    BitmapInfo bitmapInfo;
    port::CaptureBuilder builder;
    port::Filter grabberFilter;
    port::Grabber grabber;
    port::Filter deviceFilter;
    // The block the last grab filled and the number of the frame it holds
    // (0: none), so that an unchanged frame is not copied again.
    const uint8_t* heldBlock;
    uint64_t heldFrame;
};

class CaptureGraph {
public:
    static constexpr int kMaxDevices = 10;

    CaptureGraph();  // initialises the device platform for this thread
    ~CaptureGraph();  // close()

    CaptureGraph(const CaptureGraph&) = delete;
    CaptureGraph& operator=(const CaptureGraph&) = delete;

    // -1 when there is no video device at all, otherwise the number opened.
    int open(int maxDevices);
    void close();

    int32_t frameSize(int device) const;
    int copyFrame(int device, uint8_t* buffer);
    int shapeImage(int device, DibImage& image);
    // The latest frame into `image`, shaping it first when its block does
    // not fit; 0 when `image` holds the latest frame, -1 otherwise. Sets
    // `written`, when given, to whether the image's bytes changed. A block
    // is taken to keep what the last grab left in it: whoever else writes
    // it must shape it anew.
    int grabFrame(int device, DibImage& image, bool* written = nullptr);

    port::Graph graph = nullptr;
    port::MediaControl control = nullptr;
    int32_t deviceCount = 0;
    CaptureDevice devices[kMaxDevices];

private:
    int chooseDevices(CaptureDevice* records, int maxDevices);
    static void readFriendlyName(port::Moniker moniker, char* buffer);
    void buildChain(CaptureDevice& device);
    static void readFormat(CaptureDevice& device);
    static void releaseDevice(CaptureDevice& device);

    bool closed_ = false;
};
