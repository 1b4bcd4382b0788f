// Cameras over GStreamer: the device monitor's "Video/Source" devices are
// the video-input category, one per device node however many providers
// list it, and each chain is its own pipeline
//   device element -> the chosen mode -> decoder, when the mode is
//   compressed -> videoconvert -> videoscale -> BGR at the first size ->
//   appsink
// whose sink keeps only the latest frame, behind the chain's own lock. The
// output size is fixed once known, so that a camera that later changes its
// size is scaled back to the shape the core was told of. A YUY2 mode, what
// most webcams send, skips videoconvert: the frames stay YUY2 up to the
// sink (scaled as such) and are turned into BGR while they are copied,
// which costs a fraction of videoconvert's generic path.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/camera_mode.h"
#include "platform/desktop/yuy2.h"
#include "platform/port.h"

namespace {

// How long the connected format may take to appear: a camera starts within
// a second or two, and the program is waiting for it before its window.
constexpr auto kFormatWait = std::chrono::seconds(4);
constexpr int kMaxFrameSide = 16384;
// The size asked of a camera whose size is still unknown after the wait:
// the picture's own, which the core shows unscaled.
constexpr int kUnknownWidth = 320;
constexpr int kUnknownHeight = 240;

struct ChainState {
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    GstElement* output = nullptr;  // the capsfilter that fixes the format and the size
    bool yuy2 = false;              // frames come as YUY2, converted while copied
    // The output size, once fixed; the core's thread only.
    int width = 0;
    int height = 0;
    bool reported = false;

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
    desktop::Yuy2Conversion conversion{};  // for a YUY2 layout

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

// The frame layout a sample of the chain's format (BGR, or YUY2) is in, or
// false for anything else.
bool frameLayout(GstCaps* caps, GstVideoFormat format, GstVideoInfo& info) {
    if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) {
        return false;
    }
    return GST_VIDEO_INFO_FORMAT(&info) == format && GST_VIDEO_INFO_WIDTH(&info) > 0 &&
           GST_VIDEO_INFO_HEIGHT(&info) > 0 && GST_VIDEO_INFO_WIDTH(&info) <= kMaxFrameSide &&
           GST_VIDEO_INFO_HEIGHT(&info) <= kMaxFrameSide;
}

GstElement* makeElement(const char* factory) { return gst_element_factory_make(factory, nullptr); }

// A mode a camera's caps offer, with every field a single value.
struct Mode {
    std::string media;
    std::string format;  // "" for compressed modes
    int width = 0;
    int height = 0;
    int rateNumerator = 0;  // 0/1: the caps name no rate
    int rateDenominator = 1;
    size_t order = 0;  // the camera's own order

    bool raw() const { return media == "video/x-raw"; }
    int64_t area() const { return static_cast<int64_t>(width) * height; }
    bool bigEnough() const { return width >= 320 && height >= 240; }
    bool fastEnough() const { return rateNumerator >= static_cast<int64_t>(25) * rateDenominator; }
    // < 0, 0, > 0 as this rate is lower, the same, higher than the other's.
    int compareRate(const Mode& other) const {
        const int64_t mine = static_cast<int64_t>(rateNumerator) * other.rateDenominator;
        const int64_t theirs = static_cast<int64_t>(other.rateNumerator) * rateDenominator;
        return mine < theirs ? -1 : mine > theirs ? 1 : 0;
    }
};

// The values of an int field: a value, a list, or a range taken at the
// value nearest `wanted`.
void intValues(const GValue* value, int wanted, std::vector<int>& out) {
    if (value == nullptr) {
        return;
    }
    if (G_VALUE_HOLDS_INT(value)) {
        out.push_back(g_value_get_int(value));
    } else if (GST_VALUE_HOLDS_INT_RANGE(value)) {
        const int low = gst_value_get_int_range_min(value);
        const int high = gst_value_get_int_range_max(value);
        const int step = gst_value_get_int_range_step(value);
        int taken = wanted < low ? low : wanted > high ? high : wanted;
        if (step > 1) {
            // A range only holds low, low + step, ...: the next of those up
            // from the wanted value, or the last one below it.
            const int64_t steps = (static_cast<int64_t>(taken) - low + step - 1) / step;
            int64_t stepped = low + steps * step;
            if (stepped > high) stepped -= step;
            taken = static_cast<int>(stepped);
        }
        out.push_back(taken);
    } else if (GST_VALUE_HOLDS_LIST(value)) {
        for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
            intValues(gst_value_list_get_value(value, i), wanted, out);
        }
    }
}

// The rates of a framerate field, a range taken at the rate nearest 30 fps.
void rateValues(const GValue* value, std::vector<std::pair<int, int>>& out) {
    if (value == nullptr) {
        return;
    }
    if (GST_VALUE_HOLDS_FRACTION(value)) {
        out.emplace_back(gst_value_get_fraction_numerator(value), gst_value_get_fraction_denominator(value));
    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) {
        const GValue* low = gst_value_get_fraction_range_min(value);
        const GValue* high = gst_value_get_fraction_range_max(value);
        GValue thirty = G_VALUE_INIT;
        g_value_init(&thirty, GST_TYPE_FRACTION);
        gst_value_set_fraction(&thirty, 30, 1);
        const GValue* taken = gst_value_compare(&thirty, low) == GST_VALUE_LESS_THAN      ? low
                              : gst_value_compare(&thirty, high) == GST_VALUE_GREATER_THAN ? high
                                                                                           : &thirty;
        out.emplace_back(gst_value_get_fraction_numerator(taken), gst_value_get_fraction_denominator(taken));
        g_value_unset(&thirty);
    } else if (GST_VALUE_HOLDS_LIST(value)) {
        for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
            rateValues(gst_value_list_get_value(value, i), out);
        }
    }
}

void stringValues(const GValue* value, std::vector<std::string>& out) {
    if (value == nullptr) {
        return;
    }
    if (G_VALUE_HOLDS_STRING(value)) {
        out.emplace_back(g_value_get_string(value));
    } else if (GST_VALUE_HOLDS_LIST(value)) {
        for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
            stringValues(gst_value_list_get_value(value, i), out);
        }
    }
}

std::vector<Mode> modesOf(const GstCaps* caps) {
    std::vector<Mode> modes;
    if (caps == nullptr || gst_caps_is_any(caps)) {
        return modes;
    }
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        // Frames outside plain memory (DMA buffers, GL) are not for videoconvert.
        GstCapsFeatures* features = gst_caps_get_features(caps, i);
        if (features != nullptr && !gst_caps_features_is_equal(features, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY)) {
            continue;
        }
        const GstStructure* structure = gst_caps_get_structure(caps, i);
        std::vector<int> widths;
        std::vector<int> heights;
        std::vector<std::pair<int, int>> rates;
        std::vector<std::string> formats;
        intValues(gst_structure_get_value(structure, "width"), 320, widths);
        intValues(gst_structure_get_value(structure, "height"), 240, heights);
        rateValues(gst_structure_get_value(structure, "framerate"), rates);
        stringValues(gst_structure_get_value(structure, "format"), formats);
        if (rates.empty()) {
            rates.emplace_back(0, 1);
        }
        Mode mode;
        mode.media = gst_structure_get_name(structure);
        if (!mode.raw() || formats.empty()) {
            formats.assign(1, "");
        }
        for (const std::string& format : formats) {
            for (int width : widths) {
                for (int height : heights) {
                    for (const auto& [numerator, denominator] : rates) {
                        if (width <= 0 || height <= 0 || numerator < 0 || denominator <= 0) {
                            continue;
                        }
                        mode.format = format;
                        mode.width = width;
                        mode.height = height;
                        mode.rateNumerator = numerator;
                        mode.rateDenominator = denominator;
                        mode.order = modes.size();
                        modes.push_back(mode);
                    }
                }
            }
        }
    }
    return modes;
}

// Whether mode a is to be asked for rather than b (the rule above
// chooseCameraMode; ties keep the camera's order).
bool preferred(const Mode& a, const Mode& b) {
    const bool aQualifies = a.bigEnough() && a.fastEnough();
    const bool bQualifies = b.bigEnough() && b.fastEnough();
    if (aQualifies != bQualifies) {
        return aQualifies;
    }
    if (aQualifies) {
        if (a.area() != b.area()) return a.area() < b.area();
        if (a.raw() != b.raw()) return a.raw();
        if (a.compareRate(b) != 0) return a.compareRate(b) < 0;
    } else if (a.bigEnough() != b.bigEnough()) {
        return a.bigEnough();
    } else if (a.bigEnough()) {
        if (a.compareRate(b) != 0) return a.compareRate(b) > 0;
        if (a.area() != b.area()) return a.area() < b.area();
        if (a.raw() != b.raw()) return a.raw();
    } else {
        if (a.area() != b.area()) return a.area() > b.area();
        if (a.compareRate(b) != 0) return a.compareRate(b) > 0;
        if (a.raw() != b.raw()) return a.raw();
    }
    return a.order < b.order;
}

// The structures of a camera's caps that this chain can turn into BGR:
// raw ones, and compressed ones some installed decoder takes.
GstCaps* decodableModes(const GstCaps* offered) {
    GstCaps* usable = gst_caps_new_empty();
    if (offered == nullptr || gst_caps_is_any(offered)) {
        return usable;
    }
    GList* decoders = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO |
            GST_ELEMENT_FACTORY_TYPE_MEDIA_IMAGE,
        GST_RANK_MARGINAL);
    for (guint i = 0; i < gst_caps_get_size(offered); ++i) {
        GstCaps* one = gst_caps_copy_nth(offered, i);
        bool decodable = gst_structure_has_name(gst_caps_get_structure(one, 0), "video/x-raw");
        if (!decodable) {
            GList* takers = gst_element_factory_list_filter(decoders, one, GST_PAD_SINK, FALSE);
            decodable = takers != nullptr;
            gst_plugin_feature_list_free(takers);
        }
        if (decodable) {
            usable = gst_caps_merge(usable, one);
        } else {
            gst_caps_unref(one);
        }
    }
    gst_plugin_feature_list_free(decoders);
    return usable;
}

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

GstVideoFormat chainFormat(const ChainState& chain) {
    return chain.yuy2 ? GST_VIDEO_FORMAT_YUY2 : GST_VIDEO_FORMAT_BGR;
}

// What the output capsfilter lets through: frames of the chain's format,
// of any size until one is fixed.
GstCaps* outputCaps(const ChainState& chain) {
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, gst_video_format_to_string(chainFormat(chain)),
                               nullptr);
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

GstCaps* chooseCameraMode(const GstCaps* offered) {
    const std::vector<Mode> modes = modesOf(offered);
    if (modes.empty()) {
        return nullptr;
    }
    const Mode* best = &modes.front();
    for (const Mode& mode : modes) {
        if (preferred(mode, *best)) {
            best = &mode;
        }
    }
    GstCaps* caps = gst_caps_new_simple(best->media.c_str(), "width", G_TYPE_INT, best->width, "height", G_TYPE_INT,
                                        best->height, nullptr);
    if (!best->format.empty()) {
        gst_caps_set_simple(caps, "format", G_TYPE_STRING, best->format.c_str(), nullptr);
    }
    if (best->rateNumerator > 0) {
        gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, best->rateNumerator, best->rateDenominator,
                            nullptr);
    }
    return caps;
}

std::string devicePath(const GstStructure* properties) {
    if (properties == nullptr) {
        return "";
    }
    // PipeWire names the node as api.v4l2.path and object.path "v4l2:...",
    // GStreamer's V4L2 provider as device.path (and lately api.v4l2.path).
    for (const char* field : {"api.v4l2.path", "device.path"}) {
        const char* path = gst_structure_get_string(properties, field);
        if (path != nullptr && *path != '\0') {
            return path;
        }
    }
    const char* object = gst_structure_get_string(properties, "object.path");
    if (object != nullptr && g_str_has_prefix(object, "v4l2:") && object[5] != '\0') {
        return object + 5;
    }
    return "";
}

}  // namespace desktop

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
    GstCaps* mode = nullptr;  // the device's mode to ask for, or null when its caps name none
};
struct port::GraphTag {
    std::shared_ptr<GraphState> state;
};
struct port::MediaControlTag {
    std::shared_ptr<GraphState> state;
};
struct port::CaptureBuilderTag {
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
    // Several providers may list one camera (PipeWire and V4L2 both do);
    // the first listing of a device node stands for it. Listings that name
    // no node are all kept: two cameras may share a name.
    std::set<std::string> seen;
    for (GList* item = devices; item != nullptr;) {
        GList* next = item->next;
        GstStructure* properties = gst_device_get_properties(static_cast<GstDevice*>(item->data));
        const std::string path = desktop::devicePath(properties);
        if (properties != nullptr) {
            gst_structure_free(properties);
        }
        if (!path.empty() && !seen.insert(path).second) {
            gst_object_unref(item->data);
            devices = g_list_delete_link(devices, item);
        }
        item = next;
    }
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
    GstCaps* offered = gst_device_get_caps(moniker->device);
    GstCaps* usable = decodableModes(offered);
    filter->mode = desktop::chooseCameraMode(usable);
    gst_caps_unref(usable);
    if (offered != nullptr) {
        gst_caps_unref(offered);
    }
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
        const bool known = frameLayout(caps, chainFormat(chain), info);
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
    header = BitmapInfoHeader{};
    header.biSize = sizeof(BitmapInfoHeader);
    header.biWidth = width;
    header.biHeight = height;  // positive: the copy stores rows bottom-up
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB_COMPRESSION;
    header.biSizeImage = static_cast<uint32_t>(imageSize);
    return 0;
}

// A YUY2 frame of the chain's layout into the block as bottom-up BGR, or
// false, the block untouched, when the block or the buffer is short of it.
// The plane's offset and stride are the buffer's video meta's when it has
// one (a camera's own row padding), else the layout's.
static bool copyYuy2(const ChainState& chain, GstBuffer* frameBuffer, int32_t size, uint8_t* target) {
    const GstVideoInfo& info = chain.layout;
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    const int64_t stride = rowStride(width);
    if (stride * height > size) {
        return false;
    }
    int64_t offset = static_cast<int64_t>(GST_VIDEO_INFO_PLANE_OFFSET(&info, 0));
    int64_t sourceStride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    const GstVideoMeta* meta = gst_buffer_get_video_meta(frameBuffer);
    if (meta != nullptr) {
        if (meta->format != GST_VIDEO_FORMAT_YUY2 || static_cast<int>(meta->width) != width ||
            static_cast<int>(meta->height) != height) {
            return false;
        }
        offset = static_cast<int64_t>(meta->offset[0]);
        sourceStride = meta->stride[0];
    }
    const auto rowBytes = static_cast<int64_t>(desktop::yuy2RowBytes(width));
    if (sourceStride < rowBytes || offset < 0) {
        return false;
    }
    GstMapInfo map;
    if (!gst_buffer_map(frameBuffer, &map, GST_MAP_READ)) {
        return false;
    }
    bool copied = false;
    if (offset + sourceStride * (height - 1) + rowBytes <= static_cast<int64_t>(map.size)) {
        const uint8_t* source = map.data + offset;
        const auto bgrBytes = static_cast<size_t>(width) * 3;
        // GStreamer's rows run top-down, a DIB's bottom-up.
        for (int row = 0; row < height; ++row) {
            uint8_t* line = target + (height - 1 - row) * stride;
            desktop::yuy2RowToBgr(source + row * sourceStride, line, width, chain.conversion);
            std::memset(line + bgrBytes, 0, static_cast<size_t>(stride) - bgrBytes);
        }
        copied = true;
    }
    gst_buffer_unmap(frameBuffer, &map);
    return copied;
}

// A BGR frame of the layout into the block as bottom-up rows, or false, the
// block untouched, when the block is short of it or the frame cannot be mapped.
static bool copyBgr(const GstVideoInfo& info, GstBuffer* frameBuffer, int32_t size, uint8_t* target) {
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    const int64_t stride = rowStride(width);
    GstVideoFrame frame;
    if (stride * height > size || !gst_video_frame_map(&frame, &info, frameBuffer, GST_MAP_READ)) {
        return false;
    }
    const auto* source = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int sourceStride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const auto rowBytes = static_cast<size_t>(width) * 3;
    // GStreamer's rows run top-down, a DIB's bottom-up.
    for (int row = 0; row < height; ++row) {
        uint8_t* line = target + (height - 1 - row) * stride;
        std::memcpy(line, source + static_cast<ptrdiff_t>(row) * sourceStride, rowBytes);
        std::memset(line + rowBytes, 0, static_cast<size_t>(stride) - rowBytes);
    }
    gst_video_frame_unmap(&frame);
    return true;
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
        if (!frameLayout(caps, chainFormat(chain), chain.layout)) {
            chain.layout = GstVideoInfo{};
        } else if (chain.yuy2) {
            chain.conversion = desktop::yuy2Conversion(chain.layout);
        }
    }
    const GstVideoInfo& info = chain.layout;
    GstBuffer* frameBuffer = gst_sample_get_buffer(sample);
    // Only a frame of the size the core was told of is copied: one of any
    // other layout would garble the block it was shaped for.
    const bool sized = chain.reported && GST_VIDEO_INFO_WIDTH(&info) == chain.width &&
                       GST_VIDEO_INFO_HEIGHT(&info) == chain.height;
    if (frameBuffer != nullptr && caps != nullptr && sized) {
        auto* target = static_cast<uint8_t*>(buffer);
        bool copied = false;
        if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_YUY2) {
            copied = copyYuy2(chain, frameBuffer, size, target);
        } else if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGR) {
            copied = copyBgr(info, frameBuffer, size, target);
        }
        if (copied) {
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
    if (filter->mode != nullptr) {
        gst_caps_unref(filter->mode);
    }
    delete filter;
}

void release(Graph graph) { delete graph; }
void release(MediaControl control) { delete control; }
void release(CaptureBuilder builder) { delete builder; }
void release(Grabber grabber) { delete grabber; }

}  // namespace port
