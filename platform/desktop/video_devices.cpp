// Cameras over GStreamer: the device monitor's "Video/Source" devices are
// the video-input category, and each chain is its own pipeline
//   device element -> videoconvert -> video/x-raw,format=BGR -> appsink
// whose sink keeps only the latest frame, behind the chain's own lock.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/port.h"

namespace {

// How long the connected format may take to appear: a camera starts within
// a second or two, and the program is waiting for it before its window.
constexpr auto kFormatWait = std::chrono::seconds(4);
constexpr int kMaxFrameSide = 16384;

struct ChainState {
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;

    std::mutex lock;  // the fields below, between the streaming thread and the core
    std::condition_variable changed;
    GstSample* latest = nullptr;
    uint64_t latestNumber = 0;  // counts the samples kept, so a new one is told from the last
    bool buffering = false;
    bool sawFrame = false;
    bool failed = false;

    // The layout of the caps the last copied frame came with; read on the
    // core's thread only, so that a tick does not parse the same caps again.
    GstCaps* layoutCaps = nullptr;
    GstVideoInfo layout{};

    ChainState() = default;
    ChainState(const ChainState&) = delete;
    ChainState& operator=(const ChainState&) = delete;

    ~ChainState() {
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
};

struct GraphState {
    std::vector<std::shared_ptr<ChainState>> chains;
};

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

// The frame layout a BGR sample is in, or false for anything else.
bool bgrLayout(GstCaps* caps, GstVideoInfo& info) {
    if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) {
        return false;
    }
    return GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGR && GST_VIDEO_INFO_WIDTH(&info) > 0 &&
           GST_VIDEO_INFO_HEIGHT(&info) > 0 && GST_VIDEO_INFO_WIDTH(&info) <= kMaxFrameSide &&
           GST_VIDEO_INFO_HEIGHT(&info) <= kMaxFrameSide;
}

// Rows of a 24-bit DIB: 3 bytes a pixel, padded to a multiple of 4.
int64_t dibStride(int width) { return (static_cast<int64_t>(width) * 3 + 3) / 4 * 4; }

GstElement* makeElement(const char* factory) { return gst_element_factory_make(factory, nullptr); }

}  // namespace

struct port::DeviceEnumeratorTag {
    GstDeviceMonitor* monitor = nullptr;
};
struct port::MonikerEnumTag {
    GList* devices = nullptr;
    GList* next = nullptr;
};
struct port::MonikerTag {
    GstDevice* device = nullptr;
};
struct port::FilterTag {
    GstElement* element = nullptr;
    std::shared_ptr<ChainState> chain;
};
struct port::GraphTag {
    std::shared_ptr<GraphState> state;
};
struct port::MediaControlTag {
    std::shared_ptr<GraphState> state;
};
struct port::GraphBuilderTag {
    std::shared_ptr<ChainState> chain;
};
struct port::GrabberTag {
    std::shared_ptr<ChainState> chain;
};

namespace port {

void videoInitialize() {
    // Runs from a global constructor, before main; GStreamer needs no
    // arguments and is initialised once for the whole process.
    static const bool initialised = gst_init_check(nullptr, nullptr, nullptr) != 0;
    (void)initialised;
}

// GStreamer cannot be initialised again once ended, so it stays up until exit.
void videoUninitialize() {}

DeviceEnumerator createDeviceEnumerator() {
    if (!gst_is_initialized()) {
        return nullptr;
    }
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    if (monitor == nullptr) {
        return nullptr;
    }
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    auto* enumerator = new DeviceEnumeratorTag;
    enumerator->monitor = monitor;
    return enumerator;
}

MonikerEnum enumerateVideoInputs(DeviceEnumerator enumerator) {
    if (enumerator == nullptr) {
        return nullptr;
    }
    GList* devices = gst_device_monitor_get_devices(enumerator->monitor);
    if (devices == nullptr) {
        return nullptr;
    }
    auto* monikers = new MonikerEnumTag;
    monikers->devices = devices;
    monikers->next = devices;
    return monikers;
}

int nextMoniker(MonikerEnum monikers, Moniker& moniker) {
    if (monikers == nullptr || monikers->next == nullptr) {
        return -1;
    }
    auto* device = static_cast<GstDevice*>(monikers->next->data);
    monikers->next = monikers->next->next;
    moniker = new MonikerTag;
    moniker->device = static_cast<GstDevice*>(gst_object_ref(device));
    return 0;
}

int readFriendlyName(Moniker moniker, std::string& name) {
    if (moniker == nullptr) {
        return -1;
    }
    gchar* displayName = gst_device_get_display_name(moniker->device);
    if (displayName == nullptr) {
        return -1;
    }
    name = displayName;
    g_free(displayName);
    return 0;
}

Filter bindMoniker(Moniker moniker) {
    if (moniker == nullptr) {
        return nullptr;
    }
    GstElement* element = gst_device_create_element(moniker->device, nullptr);
    if (element == nullptr) {
        return nullptr;
    }
    auto* filter = new FilterTag;
    filter->element = static_cast<GstElement*>(gst_object_ref_sink(element));
    return filter;
}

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
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* convert = makeElement("videoconvert");
    GstElement* filter = makeElement("capsfilter");
    GstElement* sink = makeElement("appsink");
    if (pipeline == nullptr || convert == nullptr || filter == nullptr || sink == nullptr) {
        for (GstElement* made : {pipeline, convert, filter, sink}) {
            if (made != nullptr) {
                gst_object_unref(gst_object_ref_sink(made));
            }
        }
        return;
    }
    auto state = std::make_shared<ChainState>();
    state->pipeline = static_cast<GstElement*>(gst_object_ref_sink(pipeline));
    state->sink = sink;
    state->buffering = true;

    GstCaps* bgr = gst_caps_from_string("video/x-raw,format=BGR");
    g_object_set(filter, "caps", bgr, nullptr);
    gst_caps_unref(bgr);
    g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = sampleArrived;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, state.get(), nullptr);

    GstBus* bus = gst_element_get_bus(state->pipeline);
    gst_bus_set_sync_handler(bus, busMessage, state.get(), nullptr);
    gst_object_unref(bus);

    // The bin takes a reference of its own to the device element; the filter
    // record keeps the one it holds and drops it in release(Filter).
    gst_bin_add_many(GST_BIN(state->pipeline), deviceFilter->element, convert, filter, sink, nullptr);
    deviceFilter->chain = state;
    if (gst_element_link_many(deviceFilter->element, convert, filter, sink, nullptr)) {
        // Started now, as a connected DirectShow chain is: a live camera
        // negotiates its format only while it plays.
        gst_element_set_state(state->pipeline, GST_STATE_PLAYING);
    } else {
        state->failed = true;  // no BGR can come out of this device
    }
    graph->state->chains.push_back(state);

    chain.builder = new GraphBuilderTag{state};
    chain.grabberFilter = new FilterTag{static_cast<GstElement*>(gst_object_ref(sink)), state};
    chain.grabber = new GrabberTag{state};
}

int readConnectedFormat(Grabber grabber, void* header) {
    if (grabber == nullptr || header == nullptr) {
        return -1;
    }
    ChainState& chain = *grabber->chain;
    {
        std::unique_lock<std::mutex> hold(chain.lock);
        chain.changed.wait_for(hold, kFormatWait, [&] { return chain.sawFrame || chain.failed; });
    }
    GstPad* pad = gst_element_get_static_pad(chain.sink, "sink");
    GstCaps* caps = gst_pad_get_current_caps(pad);
    gst_object_unref(pad);
    GstVideoInfo info;
    const bool usable = bgrLayout(caps, info);
    if (caps != nullptr) {
        gst_caps_unref(caps);
    }
    if (!usable) {
        return -1;
    }
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    const int64_t imageSize = dibStride(width) * height;
    if (imageSize > INT32_MAX) {
        return -1;
    }
    uint8_t bytes[40] = {};
    const uint32_t size = 40;
    const uint16_t planes = 1;
    const uint16_t bitCount = 24;
    const auto sizeImage = static_cast<uint32_t>(imageSize);
    std::memcpy(bytes, &size, 4);
    std::memcpy(bytes + 4, &width, 4);
    std::memcpy(bytes + 8, &height, 4);  // positive: the copy stores rows bottom-up
    std::memcpy(bytes + 12, &planes, 2);
    std::memcpy(bytes + 14, &bitCount, 2);
    std::memcpy(bytes + 20, &sizeImage, 4);
    std::memcpy(header, bytes, sizeof bytes);
    return 0;
}

int copyCurrentFrame(Grabber grabber, int32_t size, void* buffer, uint64_t* held) {
    if (grabber == nullptr || buffer == nullptr || size <= 0) {
        return -1;
    }
    ChainState& chain = *grabber->chain;
    GstSample* sample = nullptr;
    uint64_t number = 0;
    {
        std::lock_guard<std::mutex> hold(chain.lock);
        if (chain.latest != nullptr) {
            sample = gst_sample_ref(chain.latest);
            number = chain.latestNumber;
        }
    }
    if (sample == nullptr) {
        return -1;
    }
    // The caller polls every 10 ms, faster than cameras deliver: a block
    // already holding this sample is left as it is.
    if (held != nullptr && *held == number) {
        gst_sample_unref(sample);
        return 1;
    }
    int result = -1;
    GstCaps* caps = gst_sample_get_caps(sample);
    if (caps != nullptr && caps != chain.layoutCaps) {
        if (chain.layoutCaps != nullptr) {
            gst_caps_unref(chain.layoutCaps);
        }
        // Held, so that the address cannot come back as other caps.
        chain.layoutCaps = gst_caps_ref(caps);
        if (!bgrLayout(caps, chain.layout)) {
            chain.layout = GstVideoInfo{};
        }
    }
    const GstVideoInfo& info = chain.layout;
    GstBuffer* frameBuffer = gst_sample_get_buffer(sample);
    if (frameBuffer != nullptr && caps != nullptr && GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGR) {
        const int width = GST_VIDEO_INFO_WIDTH(&info);
        const int height = GST_VIDEO_INFO_HEIGHT(&info);
        const int64_t stride = dibStride(width);
        GstVideoFrame frame;
        if (stride * height <= size && gst_video_frame_map(&frame, &info, frameBuffer, GST_MAP_READ)) {
            const auto* source = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
            const int sourceStride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
            auto* target = static_cast<uint8_t*>(buffer);
            const auto rowBytes = static_cast<size_t>(width) * 3;
            // GStreamer's rows run top-down, a DIB's bottom-up.
            for (int row = 0; row < height; ++row) {
                uint8_t* line = target + (height - 1 - row) * stride;
                std::memcpy(line, source + static_cast<ptrdiff_t>(row) * sourceStride, rowBytes);
                std::memset(line + rowBytes, 0, static_cast<size_t>(stride) - rowBytes);
            }
            gst_video_frame_unmap(&frame);
            if (held != nullptr) {
                *held = number;
            }
            result = 0;
        }
    }
    gst_sample_unref(sample);
    return result;
}

void setBufferSamples(Grabber grabber, bool on) {
    if (grabber == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> hold(grabber->chain->lock);
    grabber->chain->buffering = on;
}

void release(DeviceEnumerator enumerator) {
    if (enumerator == nullptr) {
        return;
    }
    gst_object_unref(enumerator->monitor);
    delete enumerator;
}

void release(MonikerEnum monikers) {
    if (monikers == nullptr) {
        return;
    }
    g_list_free_full(monikers->devices, gst_object_unref);
    delete monikers;
}

void release(Moniker moniker) {
    if (moniker == nullptr) {
        return;
    }
    gst_object_unref(moniker->device);
    delete moniker;
}

void release(Filter filter) {
    if (filter == nullptr) {
        return;
    }
    if (filter->element != nullptr) {
        gst_object_unref(filter->element);
    }
    delete filter;
}

void release(Graph graph) { delete graph; }
void release(MediaControl control) { delete control; }
void release(CaptureBuilder builder) { delete builder; }
void release(Grabber grabber) { delete grabber; }

}  // namespace port
