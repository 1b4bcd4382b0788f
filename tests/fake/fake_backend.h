// What the fake's window-system, drawing and message-box files share: the
// objects behind the handles and the one state they all live in.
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

WindowSystem& ws();

// Counts a drawing fault and records it.
void fault(const std::string& what);
// A window the call may use; a fault when it does not exist.
bool usable(port::Window window, const char* call);
std::string rectText(int x, int y, int width, int height);

}  // namespace fake
