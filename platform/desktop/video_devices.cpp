// Cameras over GStreamer: the providers' "Video/Source" devices are
// the video-input category, one per device node however many providers
// list it; binding one makes its element and picks the mode its chain
// (camera_chain.cpp) asks for.
#include <gst/gst.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/desktop/camera_chain.h"
#include "platform/desktop/camera_modes.h"
#include "platform/desktop/camera_watch.h"
#include "platform/desktop/catalog.h"
#include "platform/desktop/desktop_backend.h"
#include "platform/port.h"

struct port::DeviceEnumeratorTag {};
struct port::MonikerEnumTag {
    GList* devices = nullptr;
    GList* next = nullptr;
};
struct port::MonikerTag {
    GstDevice* device = nullptr;
};

namespace port {

void videoInitialize() {
    // Runs from a global constructor, before main; GStreamer needs no
    // arguments and is initialised once for the whole process.
    std::call_once(desktop::backend().video.initialised, [] { gst_init_check(nullptr, nullptr, nullptr); });
}

// GStreamer cannot be initialised again once ended, so it stays up until exit.
void videoUninitialize() {}

DeviceEnumerator createDeviceEnumerator() {
    if (!gst_is_initialized()) {
        return nullptr;
    }
    return new DeviceEnumeratorTag;
}

MonikerEnum enumerateVideoInputs(DeviceEnumerator enumerator) {
    if (enumerator == nullptr) {
        return nullptr;
    }
    GList* devices = desktop::listVideoSources();
    // Several providers may list one camera (PipeWire and V4L2 both do): it
    // is offered once, where its first listing stands, and opened through
    // PipeWire's listing where there is one, which leaves the camera free
    // for other programs. Listings that name no node are all kept: two
    // cameras may share a name.
    struct Kept {
        GList* item;
        bool pipeWire;
    };
    std::map<std::string, Kept> kept;
    for (GList* item = devices; item != nullptr;) {
        GList* next = item->next;
        GstStructure* properties = gst_device_get_properties(static_cast<GstDevice*>(item->data));
        const std::string path = desktop::devicePath(properties);
        const bool pipeWire = desktop::listedByPipeWire(properties);
        if (properties != nullptr) {
            gst_structure_free(properties);
        }
        if (!path.empty()) {
            const auto [first, added] = kept.try_emplace(path, Kept{item, pipeWire});
            if (!added) {
                if (pipeWire && !first->second.pipeWire) {
                    std::swap(first->second.item->data, item->data);
                    first->second.pipeWire = true;
                }
                gst_object_unref(item->data);
                devices = g_list_delete_link(devices, item);
            }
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

// A camera nothing installed can decode would be accepted into a black
// picture: its box says so under its name (the name cut, if need be, so
// that the whole fits in the core's 255-byte record), and standard error
// says so once.
static constexpr const char* kUndecodableNote = "（この形式 %s を表示できる部品がありません。映像は黒のままです）";

static void noteUndecodable(GstDevice* device, std::string& name) {
    const std::string kinds = desktop::undecodableKinds(device);
    if (kinds.empty()) {
        return;
    }
    std::set<std::string>& told = desktop::backend().video.toldUndecodable;
    if (told.insert(name + '\n' + kinds).second) {
        std::fprintf(stderr,
                     "lumenwick: camera \"%s\" offers only %s, which no installed GStreamer element can decode; "
                     "its picture would stay black\n",
                     name.c_str(), kinds.c_str());
    }
    // In the user's language, as the boxes' own texts; the kinds go in at
    // "%s" by hand, so that no catalog's text is ever a format string.
    std::string note = desktop::translated(kUndecodableNote);
    const size_t slot = note.find("%s");
    if (slot == std::string::npos) {
        note += " (" + kinds + ")";
    } else {
        note.replace(slot, 2, kinds);
    }
    note.insert(0, "\n");
    constexpr size_t kRecordBytes = 255;
    if (note.size() >= kRecordBytes) {
        return;
    }
    size_t keep = std::min(name.size(), kRecordBytes - note.size());
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    name = name.substr(0, keep) + note;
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
    noteUndecodable(moniker->device, name);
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
    filter->mode = desktop::modeToAsk(moniker->device);
    filter->identity = desktop::identityOf(moniker->device);
    return filter;
}

void release(DeviceEnumerator enumerator) {
    if (enumerator == nullptr) {
        return;
    }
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
