#include "platform/desktop/camera_modes.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shared/camera_mode.h"

namespace {

constexpr const char* kRawMedia = "video/x-raw";

// What a device's caps may make the mode list: each field's values are
// deduplicated and, past kMaxFieldValues, thinned to the ones the rule turns
// on (the extremes, the nearest on either side of 320, 240 and 25 fps) and
// evenly spread others; past kMaxModes modes or kMaxStructures structures
// in all, the rest of the listing is dropped. A 1.8 kB listing can otherwise multiply into millions of modes.
constexpr size_t kMaxFieldValues = 12;
constexpr size_t kMaxModes = 16384;
// Of a listing, the first structures that are searched for a decoder and
// made into modes.
constexpr guint kMaxStructures = 256;
// Lists inside lists are followed this deep, no deeper.
constexpr int kMaxListDepth = 4;
// At most this many values of one field are read, lists in lists included.
constexpr size_t kMaxFieldRead = 4096;

// The values of an int field: a value, a list, or a range taken at the
// value nearest `wanted`.
void intValues(const GValue* value, int wanted, std::vector<int>& out, int depth = 0) {
    if (value == nullptr || out.size() >= kMaxFieldRead) {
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
    } else if (GST_VALUE_HOLDS_LIST(value) && depth < kMaxListDepth) {
        for (guint i = 0; i < gst_value_list_get_size(value) && out.size() < kMaxFieldRead; ++i) {
            intValues(gst_value_list_get_value(value, i), wanted, out, depth + 1);
        }
    }
}

// The rates of a framerate field, a range taken at the rate nearest 30 fps.
void rateValues(const GValue* value, std::vector<std::pair<int, int>>& out, int depth = 0) {
    if (value == nullptr || out.size() >= kMaxFieldRead) {
        return;
    }
    if (GST_VALUE_HOLDS_FRACTION(value)) {
        out.emplace_back(gst_value_get_fraction_numerator(value), gst_value_get_fraction_denominator(value));
    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) {
        const GValue* low = gst_value_get_fraction_range_min(value);
        const GValue* high = gst_value_get_fraction_range_max(value);
        if (low == nullptr || high == nullptr) {
            return;
        }
        GValue thirty = G_VALUE_INIT;
        g_value_init(&thirty, GST_TYPE_FRACTION);
        gst_value_set_fraction(&thirty, 30, 1);
        const GValue* taken = gst_value_compare(&thirty, low) == GST_VALUE_LESS_THAN      ? low
                              : gst_value_compare(&thirty, high) == GST_VALUE_GREATER_THAN ? high
                                                                                           : &thirty;
        out.emplace_back(gst_value_get_fraction_numerator(taken), gst_value_get_fraction_denominator(taken));
        g_value_unset(&thirty);
    } else if (GST_VALUE_HOLDS_LIST(value) && depth < kMaxListDepth) {
        for (guint i = 0; i < gst_value_list_get_size(value) && out.size() < kMaxFieldRead; ++i) {
            rateValues(gst_value_list_get_value(value, i), out, depth + 1);
        }
    }
}

// The strings of a field; a string that holds NULL is no value.
void stringValues(const GValue* value, std::vector<std::string>& out, int depth = 0) {
    if (value == nullptr || out.size() >= kMaxFieldRead) {
        return;
    }
    if (G_VALUE_HOLDS_STRING(value)) {
        const char* text = g_value_get_string(value);
        if (text != nullptr) {
            out.emplace_back(text);
        }
    } else if (GST_VALUE_HOLDS_LIST(value) && depth < kMaxListDepth) {
        for (guint i = 0; i < gst_value_list_get_size(value) && out.size() < kMaxFieldRead; ++i) {
            stringValues(gst_value_list_get_value(value, i), out, depth + 1);
        }
    }
}

// The values with their repeats taken out, in their first order, and, past
// kMaxFieldValues, only the kept ones: those `keep` marks and, between
// them, evenly spread others.
template <typename T, typename Keep>
void thinValues(std::vector<T>& values, Keep keep) {
    // Sorted by value, first place first, so that the repeats of a value
    // are found in one pass and each value keeps its first place.
    std::vector<size_t> order(values.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[a] < values[b]; });
    std::vector<bool> repeat(values.size(), false);
    for (size_t i = 1; i < order.size(); ++i) {
        if (!(values[order[i - 1]] < values[order[i]])) repeat[order[i]] = true;
    }
    std::vector<T> unique;
    for (size_t i = 0; i < values.size(); ++i) {
        if (!repeat[i]) unique.push_back(values[i]);
    }
    values.swap(unique);
    if (values.size() <= kMaxFieldValues) {
        return;
    }
    std::vector<bool> kept(values.size(), false);
    keep(values, kept);
    size_t count = static_cast<size_t>(std::count(kept.begin(), kept.end(), true));
    for (size_t i = 0; count < kMaxFieldValues && i < kMaxFieldValues; ++i) {
        const size_t index = i * (values.size() - 1) / (kMaxFieldValues - 1);
        if (!kept[index]) {
            kept[index] = true;
            ++count;
        }
    }
    std::vector<T> thinned;
    for (size_t i = 0; i < values.size(); ++i) {
        if (kept[i]) thinned.push_back(values[i]);
    }
    values.swap(thinned);
}

// Marks the smallest and the largest of `values`, and the nearest at or
// above and below `threshold`, by `less`.
template <typename T, typename Less>
void markTurningValues(const std::vector<T>& values, std::vector<bool>& kept, const T& threshold, Less less) {
    size_t smallest = 0;
    size_t largest = 0;
    size_t above = values.size();
    size_t below = values.size();
    for (size_t i = 0; i < values.size(); ++i) {
        if (less(values[i], values[smallest])) smallest = i;
        if (less(values[largest], values[i])) largest = i;
        if (!less(values[i], threshold) && (above == values.size() || less(values[i], values[above]))) above = i;
        if (less(values[i], threshold) && (below == values.size() || less(values[below], values[i]))) below = i;
    }
    for (size_t index : {smallest, largest, above, below}) {
        if (index < values.size()) kept[index] = true;
    }
}

void thinSizes(std::vector<int>& sizes, int threshold) {
    thinValues(sizes, [threshold](const std::vector<int>& values, std::vector<bool>& kept) {
        markTurningValues(values, kept, threshold, std::less<int>());
    });
}

void thinRates(std::vector<std::pair<int, int>>& rates) {
    using Rate = std::pair<int, int>;
    // Rates with a denominator above 0 only; compared as fractions.
    const auto less = [](const Rate& a, const Rate& b) {
        return static_cast<int64_t>(a.first) * b.second < static_cast<int64_t>(b.first) * a.second;
    };
    thinValues(rates, [&](const std::vector<Rate>& values, std::vector<bool>& kept) {
        markTurningValues(values, kept, Rate{25, 1}, less);
    });
}

void thinFormats(std::vector<std::string>& formats) {
    // The camera's first formats: the rule keeps its order between equals.
    thinValues(formats, [](const std::vector<std::string>& values, std::vector<bool>& kept) {
        for (size_t i = 0; i < kMaxFieldValues && i < values.size(); ++i) kept[i] = true;
    });
}

// The modes of a camera's caps, in its order, bounded (kMaxModes above). A
// raw mode's format is the caps' format ("" when they name none); a
// compressed mode's is its media type, which is all the caps say of it.
std::vector<camera::CameraMode> modesOf(const GstCaps* caps) {
    std::vector<camera::CameraMode> modes;
    if (caps == nullptr || gst_caps_is_any(caps)) {
        return modes;
    }
    for (guint i = 0; i < gst_caps_get_size(caps) && i < kMaxStructures && modes.size() < kMaxModes; ++i) {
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
        // Values no mode can have go before thinning, so that they take no
        // place; a structure that names only such rates offers no mode.
        const bool ratesNamed = !rates.empty();
        std::erase_if(widths, [](int width) { return width <= 0; });
        std::erase_if(heights, [](int height) { return height <= 0; });
        std::erase_if(rates, [](const std::pair<int, int>& rate) { return rate.first < 0 || rate.second <= 0; });
        if (rates.empty() && !ratesNamed) {
            rates.emplace_back(0, 1);
        }
        thinSizes(widths, 320);
        thinSizes(heights, 240);
        thinRates(rates);
        camera::CameraMode mode;
        const std::string media = gst_structure_get_name(structure);
        mode.compressed = media != kRawMedia;
        if (mode.compressed) {
            formats.assign(1, media);
        } else if (formats.empty()) {
            formats.assign(1, "");
        }
        thinFormats(formats);
        for (const std::string& format : formats) {
            for (int width : widths) {
                for (int height : heights) {
                    for (const auto& [numerator, denominator] : rates) {
                        if (modes.size() >= kMaxModes) {
                            return modes;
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
    // The structures past the first kMaxStructures are not looked at: a
    // listing of thousands would cost a decoder search each, and merging
    // them is quadratic.
    for (guint i = 0; i < gst_caps_get_size(offered) && i < kMaxStructures; ++i) {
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

GstCaps* modeToAsk(GstDevice* device) {
    GstCaps* offered = gst_device_get_caps(device);
    GstCaps* usable = decodableModes(offered);
    GstCaps* mode = chooseCameraMode(usable);
    gst_caps_unref(usable);
    if (offered != nullptr) {
        gst_caps_unref(offered);
    }
    return mode;
}

std::string undecodableKinds(GstDevice* device) {
    GstCaps* offered = gst_device_get_caps(device);
    std::string kinds;
    if (offered != nullptr && !gst_caps_is_any(offered) && !gst_caps_is_empty(offered)) {
        GstCaps* usable = decodableModes(offered);
        if (gst_caps_is_empty(usable)) {
            std::vector<std::string> seen;
            for (guint i = 0; i < gst_caps_get_size(offered) && i < kMaxStructures && seen.size() < 4; ++i) {
                const std::string kind = gst_structure_get_name(gst_caps_get_structure(offered, i));
                if (std::find(seen.begin(), seen.end(), kind) == seen.end()) {
                    kinds += (seen.empty() ? "" : ", ") + kind;
                    seen.push_back(kind);
                }
            }
        }
        gst_caps_unref(usable);
    }
    if (offered != nullptr) {
        gst_caps_unref(offered);
    }
    return kinds;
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
