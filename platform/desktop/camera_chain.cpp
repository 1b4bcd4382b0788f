// A camera's chain over GStreamer, its own pipeline
//   device element -> the chosen mode -> decoder, when the mode is
//   compressed -> videoconvert -> videoscale -> BGR at the first size ->
//   appsink
// whose sink keeps only the latest frame, behind the chain's own lock. The
// output size is fixed once known, so that a camera that later changes its
// size is scaled back to the shape the core was told of. A YUY2 mode, what
// most webcams send, skips videoconvert: the frames stay YUY2 up to the
// sink (scaled as such) and are turned into BGR while they are copied,
// which costs a fraction of videoconvert's generic path.
#include "platform/desktop/camera_chain.h"

#include <gst/app/gstappsink.h>

#include <chrono>

#include "platform/desktop/frame_copies.h"

using desktop::ChainState;
using desktop::GraphState;
using desktop::kMaxFrameSide;

namespace {

// How long the connected format may take to appear: a camera starts within
// a second or two, and the program is waiting for it before its window.
constexpr auto kFormatWait = std::chrono::seconds(4);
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
        if (chain->buffering) {
            dropped = chain->latest;
            chain->latest = sample;
            ++chain->latestNumber;
        }
    }
    chain->changed.notify_all();
    if (dropped != nullptr) {
        gst_sample_unref(dropped);
    }
    return GST_FLOW_OK;
}

// Nobody watches the bus while the program runs; messages are dropped here
// so that they do not pile up, and a failure before the first frame ends the
// wait for the format at once.
GstBusSyncReply busMessage(GstBus* bus, GstMessage* message, gpointer data) {
    (void)bus;
    auto* chain = static_cast<ChainState*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        {
            std::lock_guard<std::mutex> hold(chain->lock);
            chain->failed = true;
        }
        chain->changed.notify_all();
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
// What the output capsfilter lets through: frames of the chain's format,
// of any size until one is fixed.
GstCaps* outputCaps(const ChainState& chain) {
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                               gst_video_format_to_string(desktop::chainFormat(chain)), nullptr);
}

void fixOutputSize(ChainState& chain, int width, int height) {
    GstCaps* caps = outputCaps(chain);
    gst_caps_set_simple(caps, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr);
    g_object_set(chain.output, "caps", caps, nullptr);
    gst_caps_unref(caps);
    chain.width = width;
    chain.height = height;
}

}  // namespace

namespace desktop {

ChainState::~ChainState() {
    if (pipeline != nullptr) {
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
    return chain.yuy2 ? GST_VIDEO_FORMAT_YUY2 : GST_VIDEO_FORMAT_BGR;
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
    for (const auto& chain : control->state->chains) {
        if (chain->pipeline != nullptr) {
            gst_element_set_state(chain->pipeline, GST_STATE_PLAYING);
        }
    }
}

void stopGraph(MediaControl control) {
    if (control == nullptr) {
        return;
    }
    for (const auto& chain : control->state->chains) {
        if (chain->pipeline != nullptr) {
            gst_element_set_state(chain->pipeline, GST_STATE_NULL);
        }
    }
}

void buildChain(Graph graph, Filter deviceFilter, Chain& chain) {
    if (graph == nullptr || deviceFilter == nullptr || deviceFilter->element == nullptr ||
        GST_OBJECT_PARENT(deviceFilter->element) != nullptr) {
        return;
    }
    GstCaps* mode = deviceFilter->mode;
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
        return;
    }
    auto state = std::make_shared<ChainState>();
    state->pipeline = static_cast<GstElement*>(gst_object_ref_sink(pipeline));
    state->sink = sink;
    state->output = output;
    state->buffering = true;
    state->yuy2 = yuy2;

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
    GstCaps* anySize = outputCaps(*state);
    g_object_set(output, "caps", anySize, nullptr);
    gst_caps_unref(anySize);
    int width = 0;
    int height = 0;
    if (chosen != nullptr && gst_structure_get_int(chosen, "width", &width) &&
        gst_structure_get_int(chosen, "height", &height) && width > 0 && height > 0 && width <= kMaxFrameSide &&
        height <= kMaxFrameSide) {
        fixOutputSize(*state, width, height);
    }
    g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = sampleArrived;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, state.get(), nullptr);

    GstBus* bus = gst_element_get_bus(state->pipeline);
    gst_bus_set_sync_handler(bus, busMessage, state.get(), nullptr);
    gst_object_unref(bus);

    // The bin takes a reference of its own to the device element; the filter
    // record keeps the one it holds and drops it in release(Filter).
    GstBin* bin = GST_BIN(state->pipeline);
    gst_bin_add_many(bin, deviceFilter->element, scale, output, sink, nullptr);
    if (convert != nullptr) {
        gst_bin_add(bin, convert);
    }
    GstElement* last = deviceFilter->element;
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
    deviceFilter->chain = state;
    if (linked) {
        // Started now, as a connected DirectShow chain is: a live camera
        // negotiates its format only while it plays.
        gst_element_set_state(state->pipeline, GST_STATE_PLAYING);
    } else {
        state->failed = true;  // no BGR can come out of this device
    }
    graph->state->chains.push_back(state);

    chain.builder = new CaptureBuilderTag{state};
    chain.grabberFilter = new FilterTag{static_cast<GstElement*>(gst_object_ref(sink)), state};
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
        chain.changed.wait_for(hold, kFormatWait, [&] { return chain.sawFrame || chain.failed; });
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
        const bool known = desktop::frameLayout(caps, desktop::chainFormat(chain), info);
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
