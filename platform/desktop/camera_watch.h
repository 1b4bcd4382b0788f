// Waiting for a lost camera to be listed again, off the core's thread: the
// device listing can take as long as a provider takes to answer (a frozen
// PipeWire daemon, a slow USB hub), and so can opening the device again, so
// neither runs where the picture is drawn. The same thread makes every state
// change of the chain's pipelines: starting one waits as long as the device
// takes (PipeWire's source waits half a minute for a stream nothing links),
// and stopping one may sit in a driver that has gone.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <memory>
#include <string>

namespace desktop {

// A camera as a listing names it: its device node, or, when it names none,
// its display name.
struct CameraIdentity {
    std::string path;
    std::string name;

    bool known() const { return !path.empty() || !name.empty(); }
};

CameraIdentity identityOf(GstDevice* device);

// Whether `device` is the camera `identity` names: the same node, or, for a
// camera listed with none, the same display name.
bool sameCamera(const CameraIdentity& identity, GstDevice* device);

// The "Video/Source" devices every provider lists now, as a device monitor
// lists them (providers by rank, those another hides left out), except that
// PipeWire's provider is only read once started, never probed; a reference
// to each, in a list the caller frees.
GList* listVideoSources();

class CameraWatch {
public:
    explicit CameraWatch(CameraIdentity identity);
    // Waits a bounded time for the thread; one still in a listing is left to
    // end by itself, holding nothing of the chain's.
    ~CameraWatch();
    CameraWatch(const CameraWatch&) = delete;
    CameraWatch& operator=(const CameraWatch&) = delete;

    // The camera is looked for in the listing `after` from now, and then
    // again each `after` until it is found.
    void lookFor(std::chrono::milliseconds after);
    // Once the listing holds the camera again and its element opened (is
    // READY): true, with the device and its element, references the caller
    // owns. Looking stops once they are taken.
    bool take(GstDevice*& device, GstElement*& element);
    // The pipeline is set PLAYING on the watch's thread, after every change
    // asked before.
    void start(GstElement* pipeline);
    // The pipeline is set to NULL on the watch's thread and kept.
    void stop(GstElement* pipeline);
    // The element (a pipeline, or a device element) is set to NULL and
    // dropped on the watch's thread.
    void dispose(GstElement* element);
    // Whether a start failed since the camera was last taken; told once.
    bool startFailed();
    // The watch ends once the changes asked are made, and is not waited for
    // when it goes: a spent pipeline that will not stop holds nothing up.
    void leave();

    struct Shared;

private:
    // The change, whose element reference the watch's thread drops once made.
    void ask(GstElement* element, GstState state);

    std::shared_ptr<Shared> shared_;
    bool left_ = false;
};

}  // namespace desktop
