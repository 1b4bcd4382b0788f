// A camera's chain over GStreamer, its own pipeline
//   device element -> the chosen mode -> decoder, when the mode is
//   compressed -> videoconvert -> videoscale -> BGR at the first size ->
//   appsink
// whose sink keeps only the latest frame, behind the chain's own lock. The
// output size is fixed once known, so that a camera that later changes its
// size is scaled back to the shape the core was told of. A YUY2 mode, what
// most webcams send, skips videoconvert: the frames stay YUY2 up to the
// sink (scaled as such) and are turned into BGR while they are copied,
// which costs a fraction of videoconvert's generic path. An MJPEG mode
// likewise takes the decoder's own I420 (or its RGB of an RGB JPEG)
// through videoconvert untouched. Only the pixels the picture's resize
// reads are converted and copied (frame_copies.cpp).
#include "platform/desktop/camera_chain.h"

#include <gst/app/gstappsink.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/desktop/camera_modes.h"
#include "platform/desktop/frame_copies.h"

using desktop::ChainState;
using desktop::GraphState;
using desktop::kMaxFrameSide;

namespace {

// How long the connected format may take to appear: a camera starts within
// a second or two, and the program is waiting for it before its window.
constexpr auto kFormatWait = std::chrono::seconds(4);
// How long the format waits for a camera whose mode named its size already:
// only to learn that it failed at once. A camera still starting after it
// shows black until its first frame, or until its start fails.
constexpr auto kStartWait = std::chrono::seconds(1);
// The size asked of a camera whose size is still unknown after the wait:
// the picture's own, which the core shows unscaled.
constexpr int kUnknownWidth = 320;
constexpr int kUnknownHeight = 240;

GstFlowReturn sampleArrived(GstAppSink* sink, gpointer data) {
    auto* chain = static_cast<ChainState*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) {
        return GST_FLOW_OK;
    }
    GstSample* dropped = sample;
    {
        std::lock_guard<std::mutex> hold(chain->lock);
        chain->sawFrame = true;
        // A frame still on its way from a failed pipeline is not shown.
        if (chain->buffering && !chain->failed) {
            dropped = chain->latest;
            // Compared while the earlier one is still held.
            if (dropped == nullptr || !desktop::repeatsPicture(dropped, sample)) {
                ++chain->latestPicture;
            }
            chain->latest = sample;
            ++chain->latestNumber;
            ++chain->framesSinceBuild;
        }
    }
    chain->changed.notify_all();
    if (dropped != nullptr) {
        gst_sample_unref(dropped);
    }
    return GST_FLOW_OK;
}

// The chain's frames are over: its last one goes, and from then on the
// grabber holds a black one (copyLostFrame), numbered as a new frame.
void endFrames(ChainState& chain) {
    GstSample* dropped = nullptr;
    {
        std::lock_guard<std::mutex> hold(chain.lock);
        if (!chain.failed) {
            chain.failed = true;
            dropped = chain.latest;
            chain.latest = nullptr;
            ++chain.latestNumber;
            ++chain.latestPicture;
        }
    }
    chain.changed.notify_all();
    if (dropped != nullptr) {
        gst_sample_unref(dropped);
    }
}

// Nobody watches the bus while the program runs; messages are dropped here
// so that they do not pile up, and a failure before the first frame ends the
// wait for the format at once.
GstBusSyncReply busMessage(GstBus* bus, GstMessage* message, gpointer data) {
    (void)bus;
    auto* chain = static_cast<ChainState*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        endFrames(*chain);
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

GstElement* makeElement(const char* factory) { return gst_element_factory_make(factory, nullptr); }

// decodebin's pads appear once it knows the stream; the video one feeds
// the conversion.
void linkDecodedPad(GstElement* decoder, GstPad* pad, gpointer data) {
    (void)decoder;
    auto* convert = static_cast<GstElement*>(data);
    GstPad* sinkPad = gst_element_get_static_pad(convert, "sink");
    if (!gst_pad_is_linked(sinkPad)) {
        gst_pad_link(pad, sinkPad);
    }
    gst_object_unref(sinkPad);
}
// What the output capsfilter lets through: frames of the chain's format
// (and RGB or BGR after a JPEG decoder), of any size until one is fixed.
GstCaps* outputCaps(const ChainState& chain) {
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                                        gst_video_format_to_string(desktop::chainFormat(chain)), nullptr);
    if (chain.i420) {
        for (const char* format : {"RGB", "BGR"}) {
            gst_caps_append_structure(caps, gst_structure_new("video/x-raw", "format", G_TYPE_STRING, format, nullptr));
        }
    }
    return caps;
}

void fixOutputSize(ChainState& chain, int width, int height) {
    GstCaps* caps = outputCaps(chain);
    gst_caps_set_simple(caps, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr);
    g_object_set(chain.output, "caps", caps, nullptr);
    gst_caps_unref(caps);
    chain.width = width;
    chain.height = height;
}

// The pipeline of `state` around `device`, asking `mode` (null: whatever
// the camera gives): its sink, output and format become the state's. The
// output is at the chain's size once one is fixed, else at the mode's.
// -1 when the elements cannot be made (nothing kept), 0 when they cannot be
// linked (the pipeline kept, failed: no BGR can come out of this device),
// 1 when the pipeline is ready to play.
int assemble(ChainState& state, GstElement* device, GstCaps* mode) {
    const GstStructure* chosen = mode != nullptr ? gst_caps_get_structure(mode, 0) : nullptr;
    const bool raw = chosen != nullptr && gst_structure_has_name(chosen, "video/x-raw");
    const bool jpeg = chosen != nullptr && gst_structure_has_name(chosen, "image/jpeg");
    const bool yuy2 = raw && g_strcmp0(gst_structure_get_string(chosen, "format"), "YUY2") == 0;
    // MJPEG, what most webcams send at their larger sizes, has a decoder of
    // its own; anything else compressed, MJPEG without jpegdec, or a camera
    // whose caps say nothing, goes through decodebin, which passes raw video
    // on as it is.
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* modeFilter = mode != nullptr ? makeElement("capsfilter") : nullptr;
    GstElement* decoder = jpeg ? makeElement("jpegdec") : nullptr;
    const bool decodesLater = !raw && decoder == nullptr;
    if (decodesLater) {
        decoder = makeElement("decodebin");  // its source pad comes once it knows the stream
    }
    GstElement* convert = yuy2 ? nullptr : makeElement("videoconvert");
    GstElement* scale = makeElement("videoscale");
    GstElement* output = makeElement("capsfilter");
    GstElement* sink = makeElement("appsink");
    const bool made = pipeline != nullptr && (mode == nullptr || modeFilter != nullptr) &&
                      (raw || decoder != nullptr) && (yuy2 || convert != nullptr) && scale != nullptr && output != nullptr &&
                      sink != nullptr;
    if (!made) {
        for (GstElement* element : {pipeline, modeFilter, decoder, convert, scale, output, sink}) {
            if (element != nullptr) {
                gst_object_unref(gst_object_ref_sink(element));
            }
        }
        return -1;
    }
    state.pipeline = static_cast<GstElement*>(gst_object_ref_sink(pipeline));
    state.sink = sink;
    state.output = output;
    state.yuy2 = yuy2;
    // What a JPEG decoder gives of a YCbCr JPEG, passed through
    // videoconvert untouched; it is converted only where the picture reads it.
    state.i420 = jpeg;

    if (modeFilter != nullptr) {
        // The chosen mode first; after it any size of the same kind (of the
        // same format when nothing converts), so that a camera that changes
        // its size later still gets through.
        GstCaps* asked = gst_caps_copy(mode);
        GstStructure* later = gst_structure_new_empty(gst_structure_get_name(chosen));
        if (yuy2) {
            gst_structure_set(later, "format", G_TYPE_STRING, "YUY2", nullptr);
        }
        gst_caps_append_structure(asked, later);
        g_object_set(modeFilter, "caps", asked, nullptr);
        gst_caps_unref(asked);
    }
    GstCaps* anySize = outputCaps(state);
    g_object_set(output, "caps", anySize, nullptr);
    gst_caps_unref(anySize);
    int width = state.width;
    int height = state.height;
    if (width == 0 && chosen != nullptr && (!gst_structure_get_int(chosen, "width", &width) ||
                                            !gst_structure_get_int(chosen, "height", &height))) {
        width = 0;
    }
    if (width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide) {
        fixOutputSize(state, width, height);
    }
    g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = sampleArrived;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &state, nullptr);

    GstBus* bus = gst_element_get_bus(state.pipeline);
    gst_bus_set_sync_handler(bus, busMessage, &state, nullptr);
    gst_object_unref(bus);

    // The bin takes a reference of its own to the device element.
    GstBin* bin = GST_BIN(state.pipeline);
    gst_bin_add_many(bin, device, scale, output, sink, nullptr);
    if (convert != nullptr) {
        gst_bin_add(bin, convert);
    }
    GstElement* last = device;
    bool linked = true;
    for (GstElement* step : {modeFilter, decoder}) {
        if (step != nullptr) {
            gst_bin_add(bin, step);
            linked = linked && gst_element_link(last, step);
            last = step;
        }
    }
    if (decodesLater) {
        g_signal_connect(decoder, "pad-added", G_CALLBACK(linkDecodedPad), convert);
    } else if (convert != nullptr) {
        linked = linked && gst_element_link(last, convert);
    }
    linked = linked && gst_element_link_many(convert != nullptr ? convert : last, scale, output, sink, nullptr);
    return linked ? 1 : 0;
}

// The pipeline leaves the chain: nothing of it reaches the chain again, and
// it is stopped and dropped on the watch's thread.
void retirePipeline(ChainState& chain) {
    if (chain.pipeline == nullptr) {
        return;
    }
    GstAppSinkCallbacks none{};
    gst_app_sink_set_callbacks(GST_APP_SINK(chain.sink), &none, nullptr, nullptr);
    GstBus* bus = gst_element_get_bus(chain.pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    chain.watch->dispose(chain.pipeline);
    chain.pipeline = nullptr;
    chain.sink = nullptr;
    chain.output = nullptr;
}

// The chain built again around the camera, listed again as `device` and
// opened as `element`, at the size first told and in the mode the same rule
// picks of what it offers now.
void rebuildChain(ChainState& chain, GstDevice* device, GstElement* element) {
    retirePipeline(chain);
    // The spent pipeline's stop may hang as long as its start did: it is
    // left to the old watch, and the new pipeline gets a watch of its own.
    chain.watch->leave();
    chain.watch = std::make_unique<desktop::CameraWatch>(chain.identity);
    GstCaps* mode = desktop::modeToAsk(device);
    const int assembled = assemble(chain, element, mode);
    if (mode != nullptr) {
        gst_caps_unref(mode);
    }
    if (assembled < 0) {
        chain.watch->dispose(element);  // in no pipeline, and open
    } else {
        gst_object_unref(element);  // the pipeline holds it
    }
    {
        std::lock_guard<std::mutex> hold(chain.lock);
        chain.failed = assembled != 1;
        chain.framesSinceBuild = 0;
    }
    chain.playing = assembled == 1;
    if (chain.playing) {
        chain.watch->start(chain.pipeline);
    }
}

// How long a lost camera waits for its next look in the listing: a second,
// and longer for a camera that keeps failing before its first frame.
std::chrono::milliseconds lookInterval(int fruitless) {
    return std::chrono::milliseconds(1000 << std::min(fruitless, 3));
}

}  // namespace

namespace desktop {

bool repeatsPicture(GstSample* earlier, GstSample* later) {
    GstCaps* earlierCaps = gst_sample_get_caps(earlier);
    GstCaps* laterCaps = gst_sample_get_caps(later);
    GstBuffer* a = gst_sample_get_buffer(earlier);
    GstBuffer* b = gst_sample_get_buffer(later);
    if (a == nullptr || b == nullptr || earlierCaps == nullptr || laterCaps == nullptr ||
        (earlierCaps != laterCaps && !gst_caps_is_equal(earlierCaps, laterCaps))) {
        return false;
    }
    if (a == b) {
        return true;
    }
    const guint memories = gst_buffer_n_memory(a);
    if (memories == 0 || memories != gst_buffer_n_memory(b) || gst_buffer_get_size(a) != gst_buffer_get_size(b)) {
        return false;
    }
    for (guint i = 0; i < memories; ++i) {
        if (gst_buffer_peek_memory(a, i) != gst_buffer_peek_memory(b, i)) {
            return false;
        }
    }
    // The planes' places in the memory, where a buffer names them.
    const GstVideoMeta* metaA = gst_buffer_get_video_meta(a);
    const GstVideoMeta* metaB = gst_buffer_get_video_meta(b);
    if (metaA == nullptr || metaB == nullptr) {
        return metaA == metaB;
    }
    if (metaA->format != metaB->format || metaA->width != metaB->width || metaA->height != metaB->height ||
        metaA->n_planes != metaB->n_planes) {
        return false;
    }
    for (guint plane = 0; plane < metaA->n_planes && plane < GST_VIDEO_MAX_PLANES; ++plane) {
        if (metaA->offset[plane] != metaB->offset[plane] || metaA->stride[plane] != metaB->stride[plane]) {
            return false;
        }
    }
    return true;
}

ChainState::~ChainState() {
    if (pipeline != nullptr && watch != nullptr) {
        retirePipeline(*this);
    } else if (pipeline != nullptr) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(pipeline);
    }
    if (latest != nullptr) {
        gst_sample_unref(latest);
    }
    if (layoutCaps != nullptr) {
        gst_caps_unref(layoutCaps);
    }
}

GstVideoFormat chainFormat(const ChainState& chain) {
    return chain.yuy2 ? GST_VIDEO_FORMAT_YUY2 : chain.i420 ? GST_VIDEO_FORMAT_I420 : GST_VIDEO_FORMAT_BGR;
}

bool chainLayout(const ChainState& chain, GstCaps* caps, GstVideoInfo& info) {
    return frameLayout(caps, chainFormat(chain), info) ||
           (chain.i420 && (frameLayout(caps, GST_VIDEO_FORMAT_RGB, info) || frameLayout(caps, GST_VIDEO_FORMAT_BGR, info)));
}

// A chain whose format was never told has nothing to come back to.
void keepChain(ChainState& chain) {
    // A pipeline that could not start is as one that failed.
    if (chain.watch != nullptr && chain.watch->startFailed()) {
        endFrames(chain);
    }
    bool failed = false;
    bool buffering = false;
    uint64_t frames = 0;
    {
        std::lock_guard<std::mutex> hold(chain.lock);
        failed = chain.failed;
        buffering = chain.buffering;
        frames = chain.framesSinceBuild;
    }
    if (!failed || !buffering || !chain.reported || !chain.identity.known()) {
        return;
    }
    if (chain.watch == nullptr) {
        chain.watch = std::make_unique<desktop::CameraWatch>(chain.identity);
    }
    if (!chain.looking) {
        chain.fruitless = frames == 0 ? chain.fruitless + 1 : 0;
        chain.watch->lookFor(lookInterval(chain.fruitless));
        chain.looking = true;
        return;
    }
    GstDevice* device = nullptr;
    GstElement* element = nullptr;
    if (chain.watch->take(device, element)) {
        chain.looking = false;
        rebuildChain(chain, device, element);
        gst_object_unref(device);
    }
}

int copyLostFrame(ChainState& chain, int32_t size, void* buffer, uint64_t* held) {
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> hold(chain.lock);
        if (!chain.failed || !chain.reported || chain.latest != nullptr) {
            return -1;
        }
        number = chain.latestNumber;
    }
    if (held != nullptr && *held == number) {
        return 1;
    }
    const int64_t bytes = rowStride(chain.width) * chain.height;
    if (bytes <= 0 || bytes > size) {
        return -1;
    }
    std::memset(buffer, 0, static_cast<size_t>(bytes));
    if (held != nullptr) {
        *held = number;
    }
    return 0;
}

}  // namespace desktop

namespace port {

Graph createGraph() {
    auto* graph = new GraphTag;
    graph->state = std::make_shared<GraphState>();
    return graph;
}

MediaControl queryMediaControl(Graph graph) {
    if (graph == nullptr) {
        return nullptr;
    }
    auto* control = new MediaControlTag;
    control->state = graph->state;
    return control;
}

void runGraph(MediaControl control) {
    if (control == nullptr) {
        return;
    }
    // A chain plays from its build on: asking again would only queue a
    // second start behind one that may be stuck.
    for (const auto& chain : control->state->chains) {
        if (!chain->playing) {
            chain->watch->start(chain->pipeline);
            chain->playing = chain->pipeline != nullptr;
        }
    }
}

void stopGraph(MediaControl control) {
    if (control == nullptr) {
        return;
    }
    for (const auto& chain : control->state->chains) {
        chain->watch->stop(chain->pipeline);
        chain->playing = false;
    }
}

void buildChain(Graph graph, Filter deviceFilter, Chain& chain) {
    if (graph == nullptr || deviceFilter == nullptr || deviceFilter->element == nullptr ||
        GST_OBJECT_PARENT(deviceFilter->element) != nullptr) {
        return;
    }
    auto state = std::make_shared<ChainState>();
    state->buffering = true;
    state->identity = deviceFilter->identity;
    // The filter record keeps its own reference to the device element and
    // drops it in release(Filter).
    const int assembled = assemble(*state, deviceFilter->element, deviceFilter->mode);
    if (assembled < 0) {
        return;
    }
    deviceFilter->chain = state;
    // Every state change of the chain is made on its watch's thread, so that
    // a device that takes long to start or stop holds no call of the core.
    state->watch = std::make_unique<desktop::CameraWatch>(state->identity);
    if (assembled > 0) {
        // Started now, as a connected DirectShow chain is: a live camera
        // negotiates its format only while it plays.
        state->watch->start(state->pipeline);
        state->playing = true;
    } else {
        state->failed = true;
    }
    graph->state->chains.push_back(state);

    chain.builder = new CaptureBuilderTag{state};
    chain.grabberFilter = new FilterTag{static_cast<GstElement*>(gst_object_ref(state->sink)), state, nullptr, {}};
    chain.grabber = new GrabberTag{state};
}

int readConnectedFormat(Grabber grabber, BitmapInfoHeader& header) {
    if (grabber == nullptr) {
        return -1;
    }
    ChainState& chain = *grabber->chain;
    bool sawFrame = false;
    bool failed = false;
    {
        std::unique_lock<std::mutex> hold(chain.lock);
        chain.changed.wait_for(hold, chain.width == 0 ? kFormatWait : kStartWait,
                               [&] { return chain.sawFrame || chain.failed; });
        sawFrame = chain.sawFrame;
        failed = chain.failed;
    }
    if (failed && !sawFrame) {
        return -1;
    }
    if (chain.width == 0) {
        // The camera's caps named no size: its first frame's, or, when that
        // is still to come, the picture's, so that a late camera shows too.
        GstPad* pad = gst_element_get_static_pad(chain.sink, "sink");
        GstCaps* caps = gst_pad_get_current_caps(pad);
        gst_object_unref(pad);
        GstVideoInfo info;
        const bool known = desktop::chainLayout(chain, caps, info);
        if (caps != nullptr) {
            gst_caps_unref(caps);
        }
        fixOutputSize(chain, known ? GST_VIDEO_INFO_WIDTH(&info) : kUnknownWidth,
                      known ? GST_VIDEO_INFO_HEIGHT(&info) : kUnknownHeight);
    }
    const int width = chain.width;
    const int height = chain.height;
    const int64_t imageSize = rowStride(width) * height;
    if (imageSize > INT32_MAX) {
        return -1;
    }
    chain.reported = true;
    header = rgb24Header(width, height);  // bottom-up: the copy stores rows so
    return 0;
}

void setBufferSamples(Grabber grabber, bool on) {
    if (grabber == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> hold(grabber->chain->lock);
    grabber->chain->buffering = on;
}

}  // namespace port
