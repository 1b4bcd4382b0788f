// What the camera files of the desktop backend share: a chain's state, and
// the port's camera records over it. A chain (camera_chain.cpp) is filled
// on GStreamer's streaming thread and read on the core's; the device
// listing (video_devices.cpp) makes the device records and releases every
// record; the frame copies (frame_copies.cpp) read the latest frame.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "image/resize_samples.h"
#include "platform/desktop/frame_copies.h"
#include "platform/desktop/camera_watch.h"
#include "platform/port.h"
#include "platform/shared/yuy2.h"

namespace desktop {


struct ChainState {
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    GstElement* output = nullptr;  // the capsfilter that fixes the format and the size
    bool yuy2 = false;              // frames come as YUY2, converted while copied
    bool i420 = false;              // frames come decoded from JPEG as I420, converted while copied
    // The output size, once fixed; the core's thread only.
    int width = 0;
    int height = 0;
    bool reported = false;
    // The camera the chain was built from, and the watch that looks for it
    // once it is lost; the core's thread only.
    CameraIdentity identity;
    std::unique_ptr<CameraWatch> watch;
    bool looking = false;
    int fruitless = 0;  // rebuilds in a row that failed before a frame
    bool playing = false;  // asked to play since last asked to stop

    std::mutex lock;  // the fields below, between the streaming thread and the core
    std::condition_variable changed;
    GstSample* latest = nullptr;
    uint64_t latestNumber = 0;  // counts the samples kept, so a new one is told from the last
    // Counts the pictures kept: a sample that repeats the one it replaces
    // (repeatsPicture) keeps the number, so its copy needs no look at it.
    uint64_t latestPicture = 0;
    bool buffering = false;
    bool sawFrame = false;
    bool failed = false;  // the pipeline failed or ended: its frames are over
    uint64_t framesSinceBuild = 0;

    // The layout of the caps the last copied frame came with; read on the
    // core's thread only, so that a tick does not parse the same caps again.
    GstCaps* layoutCaps = nullptr;
    GstVideoInfo layout{};
    camera::Yuy2Conversion conversion{};  // for a YUY2 or I420 layout
    // The pixels the picture's resize reads of a frame of the output size,
    // the only ones copied, and the copy's scratch.
    ResizeSamples samples;
    int samplesWidth = 0;
    int samplesHeight = 0;
    CopyScratch copyScratch;

    ChainState() = default;
    ChainState(const ChainState&) = delete;
    ChainState& operator=(const ChainState&) = delete;

    ~ChainState();
};

struct GraphState {
    std::vector<std::shared_ptr<ChainState>> chains;
};

// Whether `later` holds the very bytes of `earlier`, known without reading
// them: the same caps, and the same memories in the same places. A memory
// that two buffers hold can be written by neither, so while `earlier` is
// held nothing can have changed it (a source repeating its last frame by
// reference, as an image source, a rate adapter or a stalled stream's
// keep-alive does). Anything else counts as a new picture.
bool repeatsPicture(GstSample* earlier, GstSample* later);

// The format frames leave the chain in: BGR, or YUY2 or I420 when they are
// converted while copied.
GstVideoFormat chainFormat(const ChainState& chain);

// The layout of a chain's frame: of the chain's format, or, from a JPEG
// decoder, RGB or BGR (what it makes of a JPEG in RGB rather than YCbCr).
bool chainLayout(const ChainState& chain, GstCaps* caps, GstVideoInfo& info);
// On the core's thread, before each copy: a chain whose camera failed,
// ended or went is looked for in the listing and, once the same camera is
// listed again, built anew (camera_chain.cpp).
void keepChain(ChainState& chain);

// The frame of a lost chain, whose told format it keeps: black, numbered
// as the frame after the camera's last. As copyCurrentFrame answers; -1
// too when the chain is not lost.
int copyLostFrame(ChainState& chain, int32_t size, void* buffer, uint64_t* held);

}  // namespace desktop

struct port::FilterTag {
    GstElement* element = nullptr;
    std::shared_ptr<desktop::ChainState> chain;
    GstCaps* mode = nullptr;  // the device's mode to ask for, or null when its caps name none
    desktop::CameraIdentity identity;  // to know the device when it is listed again
};
struct port::GraphTag {
    std::shared_ptr<desktop::GraphState> state;
};
struct port::MediaControlTag {
    std::shared_ptr<desktop::GraphState> state;
};
struct port::CaptureBuilderTag {
    std::shared_ptr<desktop::ChainState> chain;
};
struct port::GrabberTag {
    std::shared_ptr<desktop::ChainState> chain;
};

