// What a camera's listing can hand us, fuzzed: its caps as text, any text,
// through the mode chooser the desktop backend asks a camera by. Whatever
// the caps hold (NULL strings, fields of any type, lists in lists, lists
// that multiply into millions of modes), the chooser returns null or one
// fixed mode with a size, at a bounded cost.
#include <gst/gst.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/desktop/camera_modes.h"

namespace {

// A mode the chain can ask for: one structure, fixed, with a size above 0
// and a rate, if any, above 0.
bool askable(const GstCaps* mode) {
    if (gst_caps_get_size(mode) != 1 || !gst_caps_is_fixed(mode)) return false;
    const GstStructure* structure = gst_caps_get_structure(mode, 0);
    int width = 0;
    int height = 0;
    if (!gst_structure_get_int(structure, "width", &width) || !gst_structure_get_int(structure, "height", &height)) {
        return false;
    }
    int numerator = 1;
    int denominator = 1;
    if (gst_structure_has_field(structure, "framerate") &&
        !gst_structure_get_fraction(structure, "framerate", &numerator, &denominator)) {
        return false;
    }
    return width > 0 && height > 0 && numerator > 0 && denominator > 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Caps need only GStreamer's own types: no plugin is loaded or scanned.
    setenv("GST_PLUGIN_SYSTEM_PATH", "", 1);
    setenv("GST_PLUGIN_PATH", "", 1);
    setenv("GST_REGISTRY_UPDATE", "no", 1);
    setenv("GST_REGISTRY_FORK", "no", 1);
    setenv("GST_DEBUG", "0", 1);
    gst_init(nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    GstCaps* offered = gst_caps_from_string(text.c_str());
    if (offered == nullptr) return 0;
    GstCaps* chosen = desktop::chooseCameraMode(offered);
    if (chosen != nullptr) {
        if (!askable(chosen)) {
            gchar* shown = gst_caps_to_string(chosen);
            std::fprintf(stderr, "chose an unaskable mode: %s\n", shown);
            g_free(shown);
            std::abort();
        }
        gst_caps_unref(chosen);
    }
    gst_caps_unref(offered);
    return 0;
}
