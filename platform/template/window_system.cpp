// Window system: the main window's class and window, the event loop and
// dispatch to the core's procedure, the timer, posted messages, and the
// window's geometry. Every stub answers as a platform with no windows.
#include "platform/template/template_backend.h"

namespace port {

// Remember the procedure and icon; 0 once the class can be used.
int registerWindowClass(const WindowClass& /*windowClass*/) { return -1; }

// Outer size of a window of `style` around a client area of the given size.
void windowSizeForClient(unsigned /*style*/, int clientWidth, int clientHeight, int& width, int& height) {
    width = clientWidth;
    height = clientHeight;
}

// Make the window, send WM_CREATE to the class's procedure, show it when
// `style` has WS_VISIBLE.
Window createWindow(const char* /*className*/, const char* /*title*/, unsigned /*style*/, int /*x*/, int /*y*/,
                    int /*width*/, int /*height*/) {
    return nullptr;
}

// Wait for the next message: turn the platform's events into the core's
// messages (WM_SIZE, WM_LBUTTONDBLCLK, WM_KEYDOWN, WM_TIMER, WM_PAINT,
// posted ones in posting order); 0 with the exit code after postQuitMessage.
int getMessage(Message& /*message*/) { return -1; }

// Call the window's procedure with the message.
intptr_t dispatchMessage(const Message& /*message*/) { return 0; }

// Closing destroys the window, which sends WM_DESTROY; the rest is ignored.
intptr_t defaultWindowProc(Window /*window*/, unsigned /*message*/, uintptr_t /*wParam*/, intptr_t /*lParam*/) {
    return 0;
}

// WM_TIMER about every `milliseconds`, never more than one waiting.
void setTimer(Window /*window*/, unsigned /*id*/, unsigned /*milliseconds*/) {}

// The next getMessage returns 0 with this code.
void postQuitMessage(int /*exitCode*/) {}

// Queue a message for the main thread; callable from any thread.
int postMessage(Window /*window*/, unsigned /*message*/, uintptr_t /*wParam*/, intptr_t /*lParam*/) { return 0; }

// Take one queued message of `window` in [first, last] off the queue.
int peekMessage(Message& /*message*/, Window /*window*/, unsigned /*first*/, unsigned /*last*/, unsigned /*flags*/) {
    return 0;
}

// Have a WM_PAINT come for the whole client area.
void invalidateWindow(Window /*window*/) {}

// SM_CXSCREEN and SM_CYSCREEN of the screen the main window is on, and the
// frame metrics that match windowSizeForClient.
int systemMetric(int /*index*/) { return 0; }

// The outer rectangle in screen coordinates.
Rect windowRect(Window /*window*/) { return Rect{}; }

void clientSize(Window /*window*/, int& width, int& height) {
    width = 0;
    height = 0;
}

// WS_POPUP: no frame (full screen); WS_OVERLAPPEDWINDOW: the normal frame.
void setWindowStyle(Window /*window*/, unsigned /*style*/) {}

// Move and size the outer rectangle; a WM_SIZE with the new client size follows.
void moveWindow(Window /*window*/, int /*x*/, int /*y*/, int /*width*/, int /*height*/, bool /*repaint*/) {}

// SW_SHOWMAXIMIZED: maximise, then WM_SIZE with SIZE_MAXIMIZED.
void showWindow(Window /*window*/, int /*command*/) {}

}  // namespace port
