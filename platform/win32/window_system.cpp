// The window system over user32: the main window, its messages and the
// timer.
#include <atomic>

#include "platform/win32/win32_backend.h"

using win32::toHwnd;
using win32::toWindow;

namespace {

// The one class the program registers; its procedure is the core's.
std::atomic<port::WindowProc> classProcedure{nullptr};

// Passes the system's messages to the core's procedure, or to the default handling while none is
// registered.
LRESULT CALLBACK windowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const port::WindowProc procedure = classProcedure.load();
    if (procedure == nullptr) {
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    return procedure(toWindow(hwnd), message, wParam, lParam);
}

// The time and cursor position are dropped here; dispatchMessage fetches them again.
port::Message fromMsg(const MSG& msg) {
    port::Message message;
    message.window = toWindow(msg.hwnd);
    message.message = msg.message;
    message.wParam = msg.wParam;
    message.lParam = msg.lParam;
    return message;
}

}  // namespace

namespace port {

int registerWindowClass(const WindowClass& windowClass) {
    // Set before any window exists, because createWindow already sends messages to the procedure.
    classProcedure.store(windowClass.procedure);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc{};
    wc.style = windowClass.style;
    wc.lpfnWndProc = windowProcedure;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(windowClass.iconResource));
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = windowClass.className;
    return RegisterClassA(&wc) != 0 ? 0 : -1;
}

// The rectangle grows outwards from the client area, so the size is a difference. With borders of
// 8 and a top of 31, 640 x 480 becomes (-8, -31, 648, 488), which is 656 x 519. FALSE means no
// menu bar.
void windowSizeForClient(unsigned style, int clientWidth, int clientHeight, int& width, int& height) {
    RECT rect{0, 0, clientWidth, clientHeight};
    AdjustWindowRect(&rect, style, FALSE);
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
}

// WM_CREATE reaches the core's procedure before this returns, so the caller does not have the
// handle yet. Null on failure.
Window createWindow(const char* className, const char* title, unsigned style, int x, int y, int width,
                    int height) {
    HWND hwnd = CreateWindowExA(0, className, title, style, x, y, width, height, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    return toWindow(hwnd);
}

int getMessage(Message& message) {
    MSG msg{};
    // Despite its type the result has three cases: positive for a message, 0 for WM_QUIT with the
    // exit code in wParam, -1 for an error. A loop must therefore run while the result is above 0.
    const BOOL result = GetMessageA(&msg, nullptr, 0, 0);
    message = fromMsg(msg);
    if (result > 0) {
        return 1;
    }
    return result == 0 ? 0 : -1;
}

intptr_t dispatchMessage(const Message& message) {
    MSG msg{};
    msg.hwnd = toHwnd(message.window);
    msg.message = message.message;
    msg.wParam = message.wParam;
    msg.lParam = message.lParam;
    // Time and position are those of the last message this thread took with getMessage, so
    // dispatch should follow directly on the same thread.
    msg.time = static_cast<DWORD>(GetMessageTime());
    const DWORD position = GetMessagePos();
    // The cast to short keeps the sign for screens left of or above the main one: 65526 becomes
    // -10.
    msg.pt.x = static_cast<short>(LOWORD(position));
    msg.pt.y = static_cast<short>(HIWORD(position));
    return DispatchMessageA(&msg);
}

intptr_t defaultWindowProc(Window window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    return DefWindowProcA(toHwnd(window), message, wParam, lParam);
}

// Without a timer procedure the ticks arrive as WM_TIMER through getMessage. The same id on the
// same window replaces the running timer.
void setTimer(Window window, unsigned id, unsigned milliseconds) {
    SetTimer(toHwnd(window), id, milliseconds, nullptr);
}

void postQuitMessage(int exitCode) { PostQuitMessage(exitCode); }

int postMessage(Window window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    return PostMessageA(toHwnd(window), message, wParam, lParam) != 0 ? 1 : 0;
}

// `flags` decides whether the message leaves the queue. `message` is unchanged on 0, and WM_QUIT
// can come back whatever the range.
int peekMessage(Message& message, Window window, unsigned first, unsigned last, unsigned flags) {
    MSG msg{};
    const BOOL found = PeekMessageA(&msg, toHwnd(window), first, last, flags);
    if (found == 0) {
        return 0;
    }
    message = fromMsg(msg);
    return 1;
}

// FALSE skips erasing, so the white class brush does not flash between pictures.
void invalidateWindow(Window window) { InvalidateRect(toHwnd(window), nullptr, FALSE); }

int systemMetric(int index) { return GetSystemMetrics(index); }

Rect windowRect(Window window) {
    RECT rect{};
    GetWindowRect(toHwnd(window), &rect);
    return Rect{rect.left, rect.top, rect.right, rect.bottom};
}

void clientSize(Window window, int& width, int& height) {
    RECT rect{};
    GetClientRect(toHwnd(window), &rect);
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
}

// Replaces the whole style, so bits to keep, such as WS_VISIBLE, must be in `style`.
void setWindowStyle(Window window, unsigned style) {
    SetWindowLongA(toHwnd(window), GWL_STYLE, static_cast<LONG>(style));
}

void moveWindow(Window window, int x, int y, int width, int height, bool repaint) {
    MoveWindow(toHwnd(window), x, y, width, height, repaint ? TRUE : FALSE);
}

void showWindow(Window window, int command) { ShowWindow(toHwnd(window), command); }

}  // namespace port
