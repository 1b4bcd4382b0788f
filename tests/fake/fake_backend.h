// The fake: the whole port, scripted by the tests through the fake_*.h
// headers, every call logged as a line and a fake::Call record.
//
// Implemented, as the program's sequences and failure rules need them:
// - window classes, windows (overlapped and WS_POPUP, maximised,
//   minimised, restored), getMessage (queued messages and the tests'
//   actions in order, then WM_QUIT, then a pending WM_PAINT), posted
//   messages, peekMessage, invalidation, the metrics the tests set (a
//   1280x1024 screen by default), window rectangle and client size, style
//   switch and move; the user's resizes, moves, maximise, restore and
//   minimise as actions on a window;
// - device contexts, memory surfaces and canvases in a registry, every
//   misuse (a stale handle, a canvas deleted while selected, drawing outside
//   a paint) counted as a fault;
// - message boxes answered from a script;
// - wave-in with scripted results for each call, buffers completed on the
//   caller's or on another thread from a scripted sample source;
// - video devices from scripted cameras: names, bind failures, formats and
//   frames, and calls made to fail.
//
// Left out: pixels and time. Drawing records what is drawn where, never a
// pixel; setTimer records its period and WM_TIMER comes only as a test
// queues it; getMessage fails once nothing is queued and nothing is to be
// painted, so that a test cannot wait for ever.
//
// What the fake's files share: the objects behind the handles and the one
// state they all live in, reached through fake::backend().
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/port.h"
#include "tests/fake/fake_log.h"
#include "tests/fake/fake_drawing.h"
#include "tests/fake/fake_message_box.h"
#include "tests/fake/fake_video_devices.h"
#include "tests/fake/fake_wave_in.h"
#include "tests/fake/fake_window_system.h"

struct port::WindowTag {
    std::string name;
    port::WindowProc procedure = nullptr;
    unsigned classStyle = 0;
    unsigned style = 0;
    port::Rect rect;
    port::Rect normalRect;  // where restoring puts it
    bool maximised = false;
    bool minimised = false;
    bool destroyed = false;
    bool paintPending = false;
    unsigned timerPeriod = 0;
};

struct port::BitmapTag {
    std::string name;
    int width = 0;
    int height = 0;
    bool live = true;
    port::DcTag* selectedInto = nullptr;
};

struct port::WaveInTag {
    std::string name;
    bool open = true;
    port::WaveInCallback callback = nullptr;
    uintptr_t instance = 0;
};

struct port::DcTag {
    enum class Kind { window, paint, memory };
    std::string name;
    Kind kind = Kind::memory;
    bool live = true;
    port::WindowTag* window = nullptr;
    port::BitmapTag* selected = nullptr;
};

namespace fake {

struct Queued {
    port::Message message;
    bool toMainWindow = false;
    std::function<void()> action;  // set: an action, not a message
};

struct WindowSystem {
    // Every object ever made stays allocated until the process ends, so a
    // handle kept past a reset is reported as a fault instead of crashing.
    std::vector<std::unique_ptr<port::WindowTag>> windows;
    std::vector<std::unique_ptr<port::DcTag>> dcs;
    std::vector<std::unique_ptr<port::BitmapTag>> bitmaps;
    port::BitmapTag stock;  // the bitmap a new memory surface holds
    int windowCount = 0;
    int dcCount = 0;
    int bitmapCount = 0;

    std::map<std::string, port::WindowClass> classes;
    port::WindowTag* mainWindow = nullptr;

    std::mutex queueLock;
    std::deque<Queued> queue;  // guarded by queueLock
    bool quitPending = false;
    int quitCode = 0;
    int getMessageCalls = 0;

    bool failRegistration = false;
    bool failCreation = false;
    bool failSurface = false;
    int failCanvasCount = 0;
    std::map<int, int> metrics;
    Frame overlappedFrame;
    int defaultX = 0;
    int defaultY = 0;
    port::Rect maximisedRect;
    std::deque<int> answers;

    Faults faults;
};

// The log of every call (fake_log.cpp).
struct Log {
    std::mutex mutex;
    std::vector<Call> calls;
};

// Sound input (fake_wave_in.cpp).
struct Sound {
    std::recursive_mutex lock;
    std::vector<std::unique_ptr<port::WaveInTag>> devices;  // kept to the end, so stale handles are seen
    std::map<WaveInCall, std::deque<unsigned>> results;
    std::map<const port::WaveHeader*, int> headerNames;
    std::deque<port::WaveHeader*> queue;
    port::WaveInTag* current = nullptr;
    bool recording = false;
    bool otherThread = false;
    SampleSource source;
    int completions = 0;
    int opens = 0;
    int callbacks = 0;
    bool lastOnOtherThread = false;
    Faults faults;
};

// Video devices (fake_video_devices.cpp), whose records all derive from one
// base so that one registry holds them.
struct VideoObject {
    virtual ~VideoObject() = default;
    std::string name;
    bool live = true;
    int camera = -1;
};

struct CameraState {
    Camera script;
    std::vector<uint8_t> frame;
    bool hasFrame = false;
    uint64_t frameNumber = 0;  // how many frames the camera has handed over
    port::GrabberTag* grabber = nullptr;
};

struct Video {
    std::mutex lock;
    std::vector<std::unique_ptr<VideoObject>> objects;
    std::vector<CameraState> cameras;
    bool failEnumerator = false;
    bool noCategory = false;
    bool failGraph = false;
    bool failControl = false;
    bool running = false;
    int initializeBalance = 0;
    Faults faults;
};

// The fake's whole state, one part for each file that keeps any.
struct Backend {
    Log log;
    WindowSystem windowSystem;
    Sound sound;
    Video video;
};

// Made on first use and never destroyed: the program's globals reach the
// port before main and after it.
Backend& backend();

// The window-system part, which the drawing and message-box files use too.
WindowSystem& ws();

// Counts a drawing fault and records it.
void fault(const std::string& what);
// A window the call may use; a fault when it does not exist.
bool usable(port::Window window, const char* call);
std::string rectText(int x, int y, int width, int height);

}  // namespace fake
