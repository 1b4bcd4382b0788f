/*
 * Plays the video-device port from a list of scripted cameras and a registry of the objects it has
 * handed out, under one mutex. A moniker carries its camera's index, binding passes it to the
 * device filter, and buildChain() passes it to the chain's parts, so that later calls find the
 * right script and frame. Releasing an object only clears its live flag; the memory stays, which
 * lets a stale handle be examined and counted as a fault. The mutex is not recursive: the small
 * helpers expect it to be held already, while releaseObject() takes it itself.
 */
#include "tests/fake/fake_video_devices.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/port.h"
#include "tests/fake/fake_backend.h"
#include "tests/fake/fake_log.h"
#include "tests/support/bitmap_headers.h"

// Each tag is a type of its own, so handles of different kinds cannot be mixed up, while the
// registry, the fault checks and release work on the common base.
struct port::DeviceEnumeratorTag : fake::VideoObject {};
struct port::MonikerEnumTag : fake::VideoObject {
    // The camera index the next moniker gets. It belongs to the enumerator object, so a second
    // enumeration starts at 0 again.
    size_t next = 0;
};
struct port::MonikerTag : fake::VideoObject {};
struct port::FilterTag : fake::VideoObject {
    // Set by bindMoniker() alone. The grabber filter that buildChain() makes keeps false, so
    // passing it off as a device is a fault.
    bool isDevice = false;
};
struct port::GraphTag : fake::VideoObject {};
struct port::MediaControlTag : fake::VideoObject {
    // Not owned; runGraph() uses it to see whether the graph is still live.
    port::GraphTag* graph = nullptr;
};
struct port::CaptureBuilderTag : fake::VideoObject {};
struct port::GrabberTag : fake::VideoObject {
    // While this is false, copyCurrentFrame() hands out no frame.
    bool buffering = false;
};

namespace fake {
namespace {

Video& video() { return backend().video; }

void videoFault(const std::string& what) { video().faults.add(what); }

// The registry owns the object and the caller gets a plain pointer, which stays valid when the
// vector grows because only the unique_ptr moves. The camera is -1 for objects that belong to
// none. The lock must be held.
template <typename T>
T* make(const std::string& name, int camera = -1) {
    auto object = std::make_unique<T>();
    object->name = name;
    object->camera = camera;
    T* made = object.get();
    video().objects.push_back(std::move(object));
    return made;
}

// Counts the fault itself, so callers only need to leave. Reading live on a released handle works
// because registry objects are not freed on release.
bool usableObject(const VideoObject* object, const char* call) {
    if (object == nullptr) {
        videoFault(std::string(call) + " through a null reference");
        return false;
    }
    if (!object->live) {
        videoFault(std::string(call) + " on " + object->name + ", already released");
        return false;
    }
    return true;
}

std::string objectName(const VideoObject* object) { return object != nullptr ? object->name : "null"; }

void releaseObject(VideoObject* object) {
    Video& v = video();
    std::lock_guard hold(v.lock);
    // Logged before the check, so a second release of grabber0 shows as "release grabber0"
    // followed by "FAULT release on grabber0, already released".
    record("release " + objectName(object));
    if (!usableObject(object, "release")) return;
    object->live = false;
}

}  // namespace

BitmapInfoHeader rgb24Format(int32_t width, int32_t height) { return rgb24Info(width, height).bmiHeader; }

void resetVideoDevices() {
    Video& v = video();
    std::lock_guard hold(v.lock);
    // Objects are marked dead, not erased: a handle kept from before the reset then counts as a
    // fault in the new run.
    for (auto& object : v.objects) object->live = false;
    // Old monikers and grabbers now hold indexes past the end of this list. The live check in each
    // port call turns them away before the index is used.
    v.cameras.clear();
    v.failEnumerator = false;
    v.noCategory = false;
    v.failGraph = false;
    v.failControl = false;
    v.running = false;
    v.initializeBalance = 0;
    v.faults = {};
}

int addCamera(Camera camera) {
    Video& v = video();
    std::lock_guard hold(v.lock);
    v.cameras.push_back(CameraState{std::move(camera), {}, false, 0, nullptr});
    // The index is the position just filled: 0 for the first camera, 1 for the second.
    return static_cast<int>(v.cameras.size()) - 1;
}

// Like the three switches below, this stays on until resetVideoDevices(), so every later call
// fails and not just the next one.
void failDeviceEnumerator() {
    std::lock_guard hold(video().lock);
    video().failEnumerator = true;
}

void setNoVideoCategory() {
    std::lock_guard hold(video().lock);
    video().noCategory = true;
}

void failGraphCreation() {
    std::lock_guard hold(video().lock);
    video().failGraph = true;
}

void failMediaControl() {
    std::lock_guard hold(video().lock);
    video().failControl = true;
}

void setLatestFrame(int camera, std::vector<uint8_t> frame) {
    Video& v = video();
    std::lock_guard hold(v.lock);
    // at() throws for an index that addCamera() did not return.
    CameraState& state = v.cameras.at(static_cast<size_t>(camera));
    state.frame = std::move(frame);
    state.hasFrame = true;
    // The first frame gets number 1, so a caller whose held number starts at 0 is sure to be given
    // it.
    ++state.frameNumber;
}

bool graphRunning() {
    std::lock_guard hold(video().lock);
    return video().running;
}

// Takes no lock here, because liveVideoObjectNames() locks the same non-recursive mutex.
int liveVideoObjects() { return static_cast<int>(liveVideoObjectNames().size()); }

std::vector<std::string> liveVideoObjectNames() {
    Video& v = video();
    std::lock_guard hold(v.lock);
    std::vector<std::string> names;
    for (const auto& object : v.objects) {
        if (object->live) names.push_back(object->name);
    }
    return names;
}

int videoInitializeBalance() {
    std::lock_guard hold(video().lock);
    return video().initializeBalance;
}

bool bufferingOn(int camera) {
    Video& v = video();
    std::lock_guard hold(v.lock);
    const port::GrabberTag* grabber = v.cameras.at(static_cast<size_t>(camera)).grabber;
    // A released grabber keeps its buffering flag, so the live test is needed to report it as off.
    return grabber != nullptr && grabber->live && grabber->buffering;
}

int videoFaults() {
    std::lock_guard hold(video().lock);
    return video().faults.count;
}

std::string lastVideoFault() {
    std::lock_guard hold(video().lock);
    return video().faults.last;
}

}  // namespace fake

namespace port {

void videoInitialize() {
    std::lock_guard hold(fake::video().lock);
    fake::record("videoInitialize");
    ++fake::video().initializeBalance;
}

void videoUninitialize() {
    std::lock_guard hold(fake::video().lock);
    fake::record("videoUninitialize");
    // Goes below zero when there are more uninitialize calls than initialize calls, which keeps an
    // unmatched one visible.
    --fake::video().initializeBalance;
}

DeviceEnumerator createDeviceEnumerator() {
    fake::Video& v = fake::video();
    std::lock_guard hold(v.lock);
    if (v.failEnumerator) {
        fake::record("createDeviceEnumerator -> null");
        return nullptr;
    }
    DeviceEnumerator made = fake::make<DeviceEnumeratorTag>("sysenum");
    fake::record("createDeviceEnumerator -> sysenum");
    return made;
}

MonikerEnum enumerateVideoInputs(DeviceEnumerator enumerator) {
    fake::Video& v = fake::video();
    std::lock_guard hold(v.lock);
    if (!fake::usableObject(enumerator, "enumerateVideoInputs")) return nullptr;
    // The platform gives no enumerator at all for an empty category.
    if (v.noCategory || v.cameras.empty()) {
        fake::record("enumerateVideoInputs -> null");
        return nullptr;
    }
    MonikerEnum made = fake::make<MonikerEnumTag>("monikers");
    fake::record("enumerateVideoInputs -> monikers");
    return made;
}

int nextMoniker(MonikerEnum monikers, Moniker& moniker) {
    fake::Video& v = fake::video();
    std::lock_guard hold(v.lock);
    if (!fake::usableObject(monikers, "nextMoniker")) return -1;
    // At the end the caller's moniker is left as it was. With two cameras the calls give moniker0,
    // moniker1 and then -1.
    if (monikers->next >= v.cameras.size()) {
        fake::record("nextMoniker -> end");
        return -1;
    }
    const int camera = static_cast<int>(monikers->next++);
    // Each step makes a new object, which the caller has to release; until then it is listed among
    // the live ones.
    moniker = fake::make<MonikerTag>("moniker" + std::to_string(camera), camera);
    fake::record("nextMoniker -> " + moniker->name);
    return 0;
}

int readFriendlyName(Moniker moniker, std::string& name) {
    fake::Video& v = fake::video();
    std::lock_guard hold(v.lock);
    if (!fake::usableObject(moniker, "readFriendlyName")) return -1;
    // The index needs no range check: only a live moniker gets here, and the camera list only
    // grows between resets.
    const fake::Camera& camera = v.cameras[static_cast<size_t>(moniker->camera)].script;
    if (camera.nameUnreadable) {
        name = "(unreadable)";  // what a failing platform may leave behind
        fake::record("readFriendlyName " + moniker->name + " -> -1");
        return -1;
    }
    name = camera.name;
    fake::record("readFriendlyName " + moniker->name + " -> 0");
    return 0;
}

Filter bindMoniker(Moniker moniker) {
    fake::Video& v = fake::video();
    std::lock_guard hold(v.lock);
    if (!fake::usableObject(moniker, "bindMoniker")) return nullptr;
    if (v.cameras[static_cast<size_t>(moniker->camera)].script.bindFails) {
        fake::record("bindMoniker " + moniker->name + " -> null");
        return nullptr;
    }
    FilterTag* made = fake::make<FilterTag>("device" + std::to_string(moniker->camera), moniker->camera);
    // This mark is what buildChain() asks for. The filter also takes over the moniker's camera, so
    // the moniker may be released once it is bound.
    made->isDevice = true;
    fake::record("bindMoniker " + moniker->name + " -> " + made->name);
    return made;
}

Graph createGraph() {
    fake::Video& v = fake::video();
    std::lock_guard hold(v.lock);
    if (v.failGraph) {
        fake::record("createGraph -> null");
        return nullptr;
    }
    fake::record("createGraph -> graph");
    return fake::make<GraphTag>("graph");
}

MediaControl queryMediaControl(Graph graph) {
    fake::Video& v = fake::video();
    std::lock_guard hold(v.lock);
    if (!fake::usableObject(graph, "queryMediaControl")) return nullptr;
    if (v.failControl) {
        fake::record("queryMediaControl graph -> null");
        return nullptr;
    }
    MediaControlTag* made = fake::make<MediaControlTag>("control");
    made->graph = graph;
    fake::record("queryMediaControl graph -> control");
    return made;
}

void runGraph(MediaControl control) {
    fake::Video& v = fake::video();
    std::lock_guard hold(v.lock);
    fake::record("runGraph " + fake::objectName(control));
    // The control is checked first, since its graph can be read only when the control is not null.
    // A released graph is a fault too, and running keeps its value.
    if (fake::usableObject(control, "runGraph") && fake::usableObject(control->graph, "runGraph")) v.running = true;
}

void stopGraph(MediaControl control) {
    fake::Video& v = fake::video();
    std::lock_guard hold(v.lock);
    fake::record("stopGraph " + fake::objectName(control));
    // Only the control has to be live; unlike runGraph(), this does not look at the graph.
    // Releasing the control or the graph does not clear running either.
    if (fake::usableObject(control, "stopGraph")) v.running = false;
}

void buildChain(Graph graph, Filter deviceFilter, Chain& chain) {
    fake::Video& v = fake::video();
    std::lock_guard hold(v.lock);
    // A refused call leaves the chain untouched and logs the fault without a buildChain line.
    if (!fake::usableObject(graph, "buildChain") || !fake::usableObject(deviceFilter, "buildChain")) return;
    if (!deviceFilter->isDevice) {
        fake::videoFault("buildChain from " + deviceFilter->name + ", which is not a bound device");
        return;
    }
    const int camera = deviceFilter->camera;
    fake::CameraState& state = v.cameras[static_cast<size_t>(camera)];
    const std::string suffix = std::to_string(camera);
    // The chain should come in with null members: a part the script withholds is not written, and
    // the next step tests grabberFilter as it then stands. For camera 1 with noGrabberFilter set,
    // only builder1 is made, because a grabber needs its filter.
    if (!state.script.noGrabberFilter) chain.grabberFilter = fake::make<FilterTag>("grabberFilter" + suffix, camera);
    if (chain.grabberFilter != nullptr && !state.script.noGrabber) {
        chain.grabber = fake::make<GrabberTag>("grabber" + suffix, camera);
        chain.grabber->buffering = true;
        // Remembered for bufferingOn(). A second chain from the same camera replaces it, so the
        // newest grabber is the one reported.
        state.grabber = chain.grabber;
    }
    if (!state.script.noBuilder) chain.builder = fake::make<CaptureBuilderTag>("builder" + suffix, camera);
    fake::record("buildChain graph " + deviceFilter->name + " -> " + fake::objectName(chain.builder) + " " +
                 fake::objectName(chain.grabberFilter) + " " + fake::objectName(chain.grabber));
}

int readConnectedFormat(Grabber grabber, BitmapInfoHeader& header) {
    fake::Video& v = fake::video();
    std::lock_guard hold(v.lock);
    if (!fake::usableObject(grabber, "readConnectedFormat")) return -1;
    const fake::Camera& camera = v.cameras[static_cast<size_t>(grabber->camera)].script;
    if (camera.formatUnreadable) {
        fake::record("readConnectedFormat " + grabber->name + " -> -1");
        return -1;
    }
    // Written only on success; after a failure the caller's header still holds what it held
    // before.
    header = camera.format;
    fake::record("readConnectedFormat " + grabber->name + " -> 0");
    return 0;
}

// Returns 0 after copying, 1 when the caller already holds the latest frame, and -1 when there is
// nothing to give. With frameNumber at 2 and *held at 1, the frame is copied and *held becomes 2;
// the same call again returns 1 and leaves the buffer alone.
int copyCurrentFrame(Grabber grabber, int32_t size, void* buffer, uint64_t* held) {
    fake::Video& v = fake::video();
    std::lock_guard hold(v.lock);
    const std::string call = "copyCurrentFrame " + fake::objectName(grabber) + " " + std::to_string(size);
    if (!fake::usableObject(grabber, "copyCurrentFrame")) return -1;
    const fake::CameraState& state = v.cameras[static_cast<size_t>(grabber->camera)];
    // A negative size has to be caught before the cast, which would turn it into a huge number
    // that any frame fits. A buffer larger than the frame is accepted, and its remaining bytes are
    // not written.
    if (!grabber->buffering || !state.hasFrame || size < 0 || state.frame.size() > static_cast<size_t>(size)) {
        fake::recordResult(call, {size}, "-1");
        return -1;
    }
    // Without a held number there is nothing to compare, so every successful call copies.
    if (held != nullptr && *held == state.frameNumber) {
        fake::recordResult(call + " held " + std::to_string(*held), {size}, "1");
        return 1;
    }
    // An empty frame has no data pointer to copy from.
    if (!state.frame.empty()) std::memcpy(buffer, state.frame.data(), state.frame.size());
    if (held != nullptr) *held = state.frameNumber;
    fake::recordResult(call, {size}, "0");
    return 0;
}

void setBufferSamples(Grabber grabber, bool on) {
    fake::Video& v = fake::video();
    std::lock_guard hold(v.lock);
    fake::record("setBufferSamples " + fake::objectName(grabber) + (on ? " on" : " off"));
    // Turning buffering off keeps the camera's frame and its number, so the latest frame is
    // available again as soon as it is turned back on.
    if (fake::usableObject(grabber, "setBufferSamples")) grabber->buffering = on;
}

// The overloads convert each handle to the common base, which needs the tag types defined above.
// Releasing null is a fault here, not a quiet no-op.
void release(DeviceEnumerator enumerator) { fake::releaseObject(enumerator); }
void release(MonikerEnum monikers) { fake::releaseObject(monikers); }
void release(Moniker moniker) { fake::releaseObject(moniker); }
void release(Filter filter) { fake::releaseObject(filter); }
void release(Graph graph) { fake::releaseObject(graph); }
void release(MediaControl control) { fake::releaseObject(control); }
void release(CaptureBuilder builder) { fake::releaseObject(builder); }
void release(Grabber grabber) { fake::releaseObject(grabber); }

}  // namespace port
