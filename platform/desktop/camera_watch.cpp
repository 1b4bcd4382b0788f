// The watch over a chain's camera: one thread per chain that makes the state
// changes of the chain's pipelines, in the order asked, and that, once the
// camera is lost, lists the "Video/Source" devices about once a second until
// it is back.
#include "platform/desktop/camera_watch.h"

#include <algorithm>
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

// A state change to make on the watch's thread; the change holds a
// reference to the element, dropped once it is made.
struct Change {
    GstElement* element;
    GstState state;
};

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
    std::vector<Change> changes;  // in the order asked
    bool startFailed = false;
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

// PipeWire's provider lists over the one connection every pipewiresrc of the
// process shares. Probed (a listing while it is not started), it leaves that
// connection holding a proxy per node, which calls back into the provider and
// the devices it handed out once those are gone: when the node goes, or when
// the last source closes the connection at exit. Started, it keeps the
// devices it lists and the listings read them; it is never stopped, as its
// stop frees its devices while the sources may still hold those proxies.
//
// Its start waits for PipeWire's answer with no bound, and a frozen PipeWire
// never answers: it runs on a thread of its own, and listings wait for it
// until kPipeWireStartWait after the first one asked, then list without
// PipeWire's cameras until it has started.
namespace {

constexpr auto kPipeWireStartWait = std::chrono::seconds(1);
constexpr const char* kPipeWireProvider = "pipewiredeviceprovider";

struct PipeWireStart {
    std::mutex lock;
    std::condition_variable done;
    std::chrono::steady_clock::time_point waitUntil;
    bool ended = false;
    GstDeviceProvider* provider = nullptr;  // started
};

// Never destroyed: a start left hanging outlives main.
PipeWireStart& pipeWireStart() {
    static auto* start = new PipeWireStart;
    return *start;
}

GstDeviceProvider* startedPipeWireProvider() {
    PipeWireStart& start = pipeWireStart();
    static std::once_flag once;
    std::call_once(once, [&start] {
        start.waitUntil = std::chrono::steady_clock::now() + kPipeWireStartWait;
        GstDeviceProvider* provider = gst_device_provider_factory_get_by_name(kPipeWireProvider);
        if (provider == nullptr) {
            start.ended = true;
            return;
        }
        std::thread([&start, provider] {
            const bool started = gst_device_provider_start(provider);
            if (started) {
                // Nothing reads its news; the listings ask for its devices.
                GstBus* bus = gst_device_provider_get_bus(provider);
                gst_bus_set_flushing(bus, TRUE);
                gst_object_unref(bus);
            } else {
                gst_object_unref(provider);
            }
            {
                std::lock_guard<std::mutex> hold(start.lock);
                start.provider = started ? provider : nullptr;  // the reference is kept until exit
                start.ended = true;
            }
            start.done.notify_all();
        }).detach();
    });
    std::unique_lock<std::mutex> hold(start.lock);
    start.done.wait_until(hold, start.waitUntil, [&start] { return start.ended; });
    return start.provider;
}

bool hides(GstDeviceProvider* provider, const char* name) {
    gchar** hidden = gst_device_provider_get_hidden_providers(provider);
    bool found = false;
    for (gchar** at = hidden; at != nullptr && *at != nullptr && !found; ++at) {
        found = g_strcmp0(*at, name) == 0;
    }
    g_strfreev(hidden);
    return found;
}

}  // namespace

GList* listVideoSources() {
    constexpr const char* kClasses = "Video/Source";
    GstDeviceProvider* pipeWire = startedPipeWireProvider();
    std::vector<GstDeviceProvider*> providers;
    // Any rank but none, as a device monitor asks.
    GList* factories = gst_device_provider_factory_list_get_device_providers(static_cast<GstRank>(GST_RANK_NONE + 1));
    for (GList* item = factories; item != nullptr; item = item->next) {
        auto* factory = static_cast<GstDeviceProviderFactory*>(item->data);
        if (!gst_device_provider_factory_has_classes(factory, kClasses)) {
            continue;
        }
        if (g_strcmp0(GST_OBJECT_NAME(factory), kPipeWireProvider) == 0) {
            if (pipeWire != nullptr) {
                providers.push_back(static_cast<GstDeviceProvider*>(gst_object_ref(pipeWire)));
            }
        } else if (GstDeviceProvider* provider = gst_device_provider_factory_get(factory)) {
            providers.push_back(provider);
        }
    }
    gst_plugin_feature_list_free(factories);
    GList* devices = nullptr;
    for (GstDeviceProvider* provider : providers) {
        GstDeviceProviderFactory* factory = gst_device_provider_get_factory(provider);
        const char* name = factory != nullptr ? GST_OBJECT_NAME(factory) : nullptr;
        const bool hidden = std::any_of(providers.begin(), providers.end(), [&](GstDeviceProvider* other) {
            return other != provider && name != nullptr && hides(other, name);
        });
        if (!hidden) {
            GList* listed = gst_device_provider_get_devices(provider);
            for (GList* item = listed; item != nullptr; item = item->next) {
                auto* device = static_cast<GstDevice*>(item->data);
                if (gst_device_has_classes(device, kClasses)) {
                    devices = g_list_prepend(devices, gst_object_ref(device));
                }
            }
            g_list_free_full(listed, gst_object_unref);
        }
    }
    for (GstDeviceProvider* provider : providers) {
        gst_object_unref(provider);
    }
    return g_list_reverse(devices);
}

namespace {

// Whether every start among the changes succeeded.
bool make(std::vector<Change>& changes) {
    bool started = true;
    for (const Change& change : changes) {
        if (gst_element_set_state(change.element, change.state) == GST_STATE_CHANGE_FAILURE &&
            change.state == GST_STATE_PLAYING) {
            started = false;
        }
        gst_object_unref(change.element);
    }
    changes.clear();
    return started;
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
GstDevice* listed(const CameraIdentity& identity) {
    GList* devices = listVideoSources();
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
    std::unique_lock<std::mutex> hold(shared->lock);
    for (;;) {
        if (!shared->changes.empty()) {
            std::vector<Change> changes;
            changes.swap(shared->changes);
            hold.unlock();
            const bool started = make(changes);
            hold.lock();
            shared->startFailed = shared->startFailed || !started;
            continue;
        }
        if (shared->stopping) {
            break;
        }
        const bool lookNow = shared->looking && shared->found == nullptr && Clock::now() >= shared->due;
        if (lookNow) {
            const CameraIdentity identity = shared->identity;
            hold.unlock();
            GstDevice* device = listed(identity);
            GstElement* element = device != nullptr ? opened(device) : nullptr;
            if (element == nullptr && device != nullptr) {
                gst_object_unref(device);
                device = nullptr;
            }
            hold.lock();
            shared->due = Clock::now() + shared->interval;
            if (device != nullptr && (!shared->looking || shared->found != nullptr)) {
                shared->changes.push_back({element, GST_STATE_NULL});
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
    // A camera found and never taken is closed with the lock let go: the
    // close may sit in the device as long as any stop, and the closing
    // side's bounded wait must get the lock back to give up.
    GstDevice* found = shared->found;
    std::vector<Change> element;
    if (found != nullptr) {
        element.push_back({shared->element, GST_STATE_NULL});
        shared->found = nullptr;
        shared->element = nullptr;
    }
    hold.unlock();
    make(element);
    if (found != nullptr) {
        gst_object_unref(found);
    }
    hold.lock();
    shared->ended = true;
    hold.unlock();
    shared->wake.notify_all();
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
    if (!left_) {
        shared_->wake.wait_for(hold, kStopWait, [&] { return shared_->ended; });
    }
}

void CameraWatch::leave() {
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->stopping = true;
    }
    shared_->wake.notify_all();
    left_ = true;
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
    shared_->startFailed = false;  // of the pipeline the camera is taken to replace
    return true;
}

void CameraWatch::start(GstElement* pipeline) {
    if (pipeline != nullptr) {
        ask(static_cast<GstElement*>(gst_object_ref(pipeline)), GST_STATE_PLAYING);
    }
}

void CameraWatch::stop(GstElement* pipeline) {
    if (pipeline != nullptr) {
        ask(static_cast<GstElement*>(gst_object_ref(pipeline)), GST_STATE_NULL);
    }
}

bool CameraWatch::startFailed() {
    std::lock_guard<std::mutex> hold(shared_->lock);
    const bool failed = shared_->startFailed;
    shared_->startFailed = false;
    return failed;
}

void CameraWatch::dispose(GstElement* element) {
    if (element != nullptr) {
        ask(element, GST_STATE_NULL);
    }
}

void CameraWatch::ask(GstElement* element, GstState state) {
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->changes.push_back({element, state});
    }
    shared_->wake.notify_all();
}

}  // namespace desktop
