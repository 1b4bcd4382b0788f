// The watch over a lost camera: one thread per lost chain that lists the
// "Video/Source" devices about once a second until the camera is back, and
// that takes down the chain's spent pipelines.
#include "platform/desktop/camera_watch.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/desktop/camera_modes.h"

namespace desktop {

namespace {

// How long closing waits for the watch's thread before leaving it.
constexpr auto kStopWait = std::chrono::milliseconds(500);

using Clock = std::chrono::steady_clock;

}  // namespace

struct CameraWatch::Shared {
    CameraIdentity identity;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    bool ended = false;
    bool looking = false;
    std::chrono::milliseconds interval{1000};
    Clock::time_point due{};
    GstDevice* found = nullptr;
    GstElement* element = nullptr;  // found's, READY
    std::vector<GstElement*> spent;
};

CameraIdentity identityOf(GstDevice* device) {
    CameraIdentity identity;
    if (device == nullptr) {
        return identity;
    }
    GstStructure* properties = gst_device_get_properties(device);
    identity.path = devicePath(properties);
    if (properties != nullptr) {
        gst_structure_free(properties);
    }
    gchar* name = gst_device_get_display_name(device);
    if (name != nullptr) {
        identity.name = name;
        g_free(name);
    }
    return identity;
}

bool sameCamera(const CameraIdentity& identity, GstDevice* device) {
    if (!identity.known()) {
        return false;
    }
    const CameraIdentity listed = identityOf(device);
    return identity.path.empty() ? listed.name == identity.name : listed.path == identity.path;
}

namespace {

void stopAndDrop(std::vector<GstElement*>& pipelines) {
    for (GstElement* pipeline : pipelines) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    pipelines.clear();
}

bool pipeWireListing(GstDevice* device) {
    GstStructure* properties = gst_device_get_properties(device);
    const bool pipeWire = listedByPipeWire(properties);
    if (properties != nullptr) {
        gst_structure_free(properties);
    }
    return pipeWire;
}

// The camera in the listing now, or null; PipeWire's listing of it where
// there is one, as the camera was first opened.
GstDevice* listed(GstDeviceMonitor* monitor, const CameraIdentity& identity) {
    GList* devices = gst_device_monitor_get_devices(monitor);
    GstDevice* found = nullptr;
    bool pipeWire = false;
    for (GList* item = devices; item != nullptr && !pipeWire; item = item->next) {
        auto* device = static_cast<GstDevice*>(item->data);
        if (sameCamera(identity, device) && (found == nullptr || pipeWireListing(device))) {
            found = device;
            pipeWire = pipeWireListing(device);
        }
    }
    if (found != nullptr) {
        gst_object_ref(found);
    }
    g_list_free_full(devices, gst_object_unref);
    return found;
}

// The device's element, opened (READY), or null when it cannot be made or
// opened.
GstElement* opened(GstDevice* device) {
    GstElement* element = gst_device_create_element(device, nullptr);
    if (element == nullptr) {
        return nullptr;
    }
    gst_object_ref_sink(element);
    if (gst_element_set_state(element, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
        return nullptr;
    }
    return element;
}

void watch(const std::shared_ptr<CameraWatch::Shared>& shared) {
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    std::unique_lock<std::mutex> hold(shared->lock);
    for (;;) {
        if (!shared->spent.empty()) {
            std::vector<GstElement*> spent;
            spent.swap(shared->spent);
            hold.unlock();
            stopAndDrop(spent);
            hold.lock();
            continue;
        }
        if (shared->stopping) {
            break;
        }
        const bool lookNow = shared->looking && shared->found == nullptr && Clock::now() >= shared->due;
        if (lookNow) {
            const CameraIdentity identity = shared->identity;
            hold.unlock();
            GstDevice* device = listed(monitor, identity);
            GstElement* element = device != nullptr ? opened(device) : nullptr;
            if (element == nullptr && device != nullptr) {
                gst_object_unref(device);
                device = nullptr;
            }
            hold.lock();
            shared->due = Clock::now() + shared->interval;
            if (device != nullptr && (!shared->looking || shared->found != nullptr)) {
                shared->spent.push_back(element);
                gst_object_unref(device);
            } else if (device != nullptr) {
                shared->found = device;
                shared->element = element;
            }
            continue;
        }
        if (shared->looking && shared->found == nullptr) {
            shared->wake.wait_until(hold, shared->due);
        } else {
            shared->wake.wait(hold);
        }
    }
    if (shared->found != nullptr) {
        std::vector<GstElement*> element{shared->element};
        stopAndDrop(element);
        gst_object_unref(shared->found);
        shared->found = nullptr;
        shared->element = nullptr;
    }
    shared->ended = true;
    hold.unlock();
    shared->wake.notify_all();
    gst_object_unref(monitor);
}

}  // namespace

CameraWatch::CameraWatch(CameraIdentity identity) : shared_(std::make_shared<Shared>()) {
    shared_->identity = std::move(identity);
    std::thread([shared = shared_] { watch(shared); }).detach();
}

CameraWatch::~CameraWatch() {
    std::unique_lock<std::mutex> hold(shared_->lock);
    shared_->stopping = true;
    shared_->wake.notify_all();
    shared_->wake.wait_for(hold, kStopWait, [&] { return shared_->ended; });
}

void CameraWatch::lookFor(std::chrono::milliseconds after) {
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->looking = true;
        shared_->interval = after;
        shared_->due = Clock::now() + after;
    }
    shared_->wake.notify_all();
}

bool CameraWatch::take(GstDevice*& device, GstElement*& element) {
    std::lock_guard<std::mutex> hold(shared_->lock);
    if (shared_->found == nullptr) {
        return false;
    }
    device = shared_->found;
    element = shared_->element;
    shared_->found = nullptr;
    shared_->element = nullptr;
    shared_->looking = false;
    return true;
}

void CameraWatch::dispose(GstElement* element) {
    if (element == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->spent.push_back(element);
    }
    shared_->wake.notify_all();
}

}  // namespace desktop
