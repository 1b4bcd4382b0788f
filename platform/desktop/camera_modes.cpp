#include "platform/desktop/camera_modes.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/shared/camera_mode.h"

namespace {

constexpr const char* kRawMedia = "video/x-raw";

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

// The modes of a camera's caps, in its order. A raw mode's format is the
// caps' format ("" when they name none); a compressed mode's is its media
// type, which is all the caps say of it.
std::vector<camera::CameraMode> modesOf(const GstCaps* caps) {
    std::vector<camera::CameraMode> modes;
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
        camera::CameraMode mode;
        const std::string media = gst_structure_get_name(structure);
        mode.compressed = media != kRawMedia;
        if (mode.compressed) {
            formats.assign(1, media);
        } else if (formats.empty()) {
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

}  // namespace

namespace desktop {

GstCaps* chooseCameraMode(const GstCaps* offered) {
    const std::vector<camera::CameraMode> modes = modesOf(offered);
    const size_t chosen = camera::chooseMode(modes);
    if (chosen >= modes.size()) {
        return nullptr;
    }
    const camera::CameraMode* best = &modes[chosen];
    const char* media = best->compressed ? best->format.c_str() : kRawMedia;
    GstCaps* caps =
        gst_caps_new_simple(media, "width", G_TYPE_INT, best->width, "height", G_TYPE_INT, best->height, nullptr);
    if (!best->compressed && !best->format.empty()) {
        gst_caps_set_simple(caps, "format", G_TYPE_STRING, best->format.c_str(), nullptr);
    }
    if (best->rateNumerator > 0) {
        gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, best->rateNumerator, best->rateDenominator,
                            nullptr);
    }
    return caps;
}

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
        bool decodable = gst_structure_has_name(gst_caps_get_structure(one, 0), kRawMedia);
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

bool listedByPipeWire(const GstStructure* properties) {
    return properties != nullptr && gst_structure_has_name(properties, "pipewire-proplist");
}

}  // namespace desktop
