// The window system over user32: the main window, its messages and the
// timer; the screen the core measures and covers is the monitor the main
// window is on, and the first window is made as large as the monitor's
// scale asks.
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/win32/win32_backend.h"

using win32::toHwnd;
using win32::toWindow;

namespace {

win32::WindowSystem& windowSystem() { return win32::backend().windowSystem; }

// The main window's monitor (the primary one before there is a window).
MONITORINFO monitorInfo() {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    const HWND window = windowSystem().mainWindow.load();
    HMONITOR monitor = window != nullptr ? MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY)
                                         : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (monitor == nullptr || !GetMonitorInfoA(monitor, &info)) {
        info.rcMonitor = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        info.rcWork = info.rcMonitor;
    }
    return info;
}

// The primary monitor's dots per inch, where a window of no given position
// appears: through shcore where the system has it (Windows 8.1 on), else
// the screen's.
UINT primaryDpi() {
    using GetDpiForMonitorProc = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    UINT dpiX = 0;
    UINT dpiY = 0;
    if (HMODULE shcore = LoadLibraryA("shcore.dll")) {
        const auto getDpi = reinterpret_cast<GetDpiForMonitorProc>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
        HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
        // 0: MDT_EFFECTIVE_DPI.
        if (getDpi == nullptr || monitor == nullptr || FAILED(getDpi(monitor, 0, &dpiX, &dpiY))) {
            dpiX = 0;
        }
        FreeLibrary(shcore);
    }
    if (dpiX == 0) {
        HDC screen = GetDC(nullptr);
        dpiX = screen != nullptr ? static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX)) : 96;
        ReleaseDC(nullptr, screen);
    }
    return dpiX >= 96 ? dpiX : 96;
}

// Outer size for a client area at `dpi`, through the per-DPI call where the
// system has it.
void outerSize(unsigned style, int clientWidth, int clientHeight, UINT dpi, int& width, int& height) {
    using AdjustForDpiProc = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    RECT rect{0, 0, clientWidth, clientHeight};
    const auto adjust = reinterpret_cast<AdjustForDpiProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "AdjustWindowRectExForDpi")));
    if (adjust == nullptr || !adjust(&rect, style, FALSE, 0, dpi)) {
        rect = RECT{0, 0, clientWidth, clientHeight};
        AdjustWindowRect(&rect, style, FALSE);
    }
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
}

// At log-off the system ends the process once this message returns: the
// window is destroyed (the core's shutdown) and the process ends the way
// it does after its event loop (the capture graph stopped and released).
void endSession(HWND hwnd) {
    DestroyWindow(hwnd);
    std::exit(0);
}

LRESULT CALLBACK windowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DPICHANGED) {
        // The size the system suggests for the new monitor's scale; a full
        // screen window is left as the core made it.
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        if (suggested != nullptr && (GetWindowLongA(hwnd, GWL_STYLE) & WS_POPUP) == 0) {
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return 0;
    }
    if (message == WM_ENDSESSION && wParam != FALSE && hwnd == windowSystem().mainWindow.load()) {
        endSession(hwnd);
    }
    const port::WindowProc procedure = windowSystem().classProcedure.load();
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
    windowSystem().classProcedure.store(windowClass.procedure);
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

// On a scaled monitor the client grows by the scale, as much as fits in
// nine tenths of the work area, and never below the size asked for.
void windowSizeForClient(unsigned style, int clientWidth, int clientHeight, int& width, int& height) {
    const UINT dpi = primaryDpi();
    double scale = dpi / 96.0;
    const RECT work = monitorInfo().rcWork;
    if (scale > 1.0 && clientWidth > 0 && clientHeight > 0) {
        scale = std::min({scale, 0.9 * (work.right - work.left) / clientWidth,
                          0.9 * (work.bottom - work.top) / clientHeight});
    }
    if (scale > 1.0) {
        clientWidth = static_cast<int>(clientWidth * scale + 0.5);
        clientHeight = static_cast<int>(clientHeight * scale + 0.5);
    }
    outerSize(style, clientWidth, clientHeight, dpi, width, height);
}

Window createWindow(const char* className, const char* title, unsigned style, int x, int y, int width,
                    int height) {
    HWND hwnd = CreateWindowExA(0, className, title, style, x, y, width, height, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    HWND none = nullptr;
    if (hwnd != nullptr) {
        windowSystem().mainWindow.compare_exchange_strong(none, hwnd);
    }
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

int systemMetric(int index) {
    if (index == SM_CXSCREEN || index == SM_CYSCREEN) {
        const RECT monitor = monitorInfo().rcMonitor;
        return index == SM_CXSCREEN ? monitor.right - monitor.left : monitor.bottom - monitor.top;
    }
    return GetSystemMetrics(index);
}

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

// Covering the screen from its origin, as the core does for full screen,
// covers the main window's monitor wherever it lies on the desktop; on the
// primary monitor that is the very same call.
void moveWindow(Window window, int x, int y, int width, int height, bool repaint) {
    HWND hwnd = toHwnd(window);
    if (hwnd == windowSystem().mainWindow.load() && (GetWindowLongA(hwnd, GWL_STYLE) & WS_POPUP) != 0 && x == 0 &&
        y == 0) {
        const RECT monitor = monitorInfo().rcMonitor;
        if (width == monitor.right - monitor.left && height == monitor.bottom - monitor.top) {
            x = monitor.left;
            y = monitor.top;
        }
    }
    MoveWindow(hwnd, x, y, width, height, repaint ? TRUE : FALSE);
}

void showWindow(Window window, int command) { ShowWindow(toHwnd(window), command); }

}  // namespace port
