// The script of the fake's window system (fake_window_system.cpp); its
// drawing and message boxes are scripted in fake_drawing.h and
// fake_message_box.h.
//
// A window is a rectangle with a style, a maximised flag and the rectangle
// the window system would restore it to. The frame of an overlapped window
// is scripted apart from the dialog-frame metrics, so that a core that
// derives its client area from those metrics shows up as wrong.
//
// getMessage takes, in this order: scripted messages, actions and posted
// messages (one queue, in order); then the quit request; then one paint of a
// window that was invalidated and not painted since. When all of that is
// used up it records "getMessage exhausted" and fails (-1), so a test loop
// always ends.
//
// Operations that the window system sends during a call (WM_CREATE and the
// first WM_SIZE from createWindow, WM_SIZE from moveWindow and showWindow,
// WM_DESTROY from the default handling of kWmClose) reach the procedure
// before the call returns, as they do on Windows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/port.h"

namespace fake {

// The close box; the port does not name it since the core only passes it on.
inline constexpr unsigned kWmClose = 0x0010;

struct Frame {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// --- Script, set before the run (resetWindowSystem restores the defaults).

void failClassRegistration();
void failWindowCreation();

void setSystemMetric(int index, int value);  // SM_*
void setScreenSize(int width, int height);
// Frame of a WS_OVERLAPPEDWINDOW window; a WS_POPUP window has none.
void setOverlappedFrame(Frame frame);
void setDefaultPosition(int x, int y);  // where CW_USEDEFAULT puts a window
void setMaximisedRect(port::Rect rect);  // the work area a maximised window covers

// Queues a message for `window`; null means the main window as it is when
// the message is taken.
void queueMessage(unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0, port::Window window = nullptr);
// Runs `action` on the main thread when getMessage reaches it in the queue.
void queueAction(std::function<void()> action);

// --- What the user does to a window, sent at once (call them from actions).

void userResize(port::Window window, int width, int height);  // outer size
void userMove(port::Window window, int x, int y);             // no WM_SIZE
void userMaximise(port::Window window);
void userRestore(port::Window window);
void userMinimise(port::Window window);

// --- What happened.

port::Window mainWindow();  // the first window created since the reset
unsigned windowStyle(port::Window window);
bool isMaximised(port::Window window);
bool isDestroyed(port::Window window);
bool paintPending(port::Window window);
unsigned timerPeriod(port::Window window);  // 0 without a timer
int postedCount();                          // messages still queued

// Each object's name in the call log: "window1", "dc2", "bitmap3"...
std::string nameOf(port::Window window);

}  // namespace fake
