// The window system over SDL2: the main window, its messages, the timer and
// the posted-message queue.
//
// The loop follows the Windows queue's priorities: posted messages first,
// then the quit request, then input, then one coalesced paint, and the timer
// only when nothing else is waiting, so timer messages never pile up. The
// window system is read only around a wait, never once per message.
#include <SDL.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/desktop/click_time.h"
#include "platform/desktop/desktop_backend.h"
#include "platform/desktop/display_scale.h"
#include "platform/desktop/event_wait.h"
#include "platform/desktop/icon.h"
#include "platform/desktop/message_box.h"
#include "platform/desktop/termination.h"
#include "platform/port.h"

namespace {

// Messages the backend produces itself that the port does not name.
constexpr unsigned kWmClose = 0x0010;
constexpr unsigned kWmLButtonDown = 0x0201;

// Frames the backend reports for an overlapped window; SDL sizes windows by
// their client area, so these only keep outer and client sizes consistent.
constexpr int kCaptionHeight = 23;
constexpr int kDialogFrame = 3;
constexpr unsigned kMinimumTimerPeriod = 10;

using desktop::WindowSystem;

WindowSystem& windowSystem() { return desktop::backend().windowSystem; }

port::WindowTag* windowOf(Uint32 windowId) {
    SDL_Window* sdl = SDL_GetWindowFromID(windowId);
    if (sdl == nullptr) {
        return nullptr;
    }
    auto* window = static_cast<port::WindowTag*>(SDL_GetWindowData(sdl, "port"));
    return window != nullptr && !window->destroyed ? window : nullptr;
}

intptr_t sizeParam(int width, int height) {
    return static_cast<intptr_t>((static_cast<uint32_t>(height & 0xFFFF) << 16) |
                                 static_cast<uint32_t>(width & 0xFFFF));
}

void queueInput(port::WindowTag* window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    windowSystem().input.push_back(port::Message{window, message, wParam, lParam});
}

void queueSize(port::WindowTag* window, unsigned kind) {
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window->sdl, &width, &height);
    queueInput(window, WM_SIZE, kind, sizeParam(width, height));
    if ((window->classStyle & (CS_HREDRAW | CS_VREDRAW)) != 0) {
        window->paintPending = true;
    }
}

uintptr_t virtualKey(SDL_Keycode key) {
    if (key == SDLK_ESCAPE) {
        return VK_ESCAPE;
    }
    if (key >= SDLK_a && key <= SDLK_z) {
        return static_cast<uintptr_t>('A' + (key - SDLK_a));
    }
    if ((key >= SDLK_0 && key <= SDLK_9) || key == SDLK_SPACE) {
        return static_cast<uintptr_t>(key);
    }
    if (key == SDLK_RETURN) {
        return 0x0D;
    }
    return 0;
}

void translateWindowEvent(const SDL_WindowEvent& event) {
    port::WindowTag* window = windowOf(event.windowID);
    if (window == nullptr) {
        return;
    }
    // Whatever may have changed what the screen shows of the window.
    if (event.event == SDL_WINDOWEVENT_EXPOSED || event.event == SDL_WINDOWEVENT_SHOWN ||
        event.event == SDL_WINDOWEVENT_SIZE_CHANGED || event.event == SDL_WINDOWEVENT_MAXIMIZED ||
        event.event == SDL_WINDOWEVENT_RESTORED || event.event == SDL_WINDOWEVENT_FOCUS_GAINED ||
        event.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        desktop::forgetShown(*window);
    }
    switch (event.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:  // paints were skipped while it was unmapped
        // Client-side decorations (libdecor, on Wayland) redraw for a change
        // of focus but show only with the window's next commit, which an
        // unchanged picture would never make.
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
            window->paintPending = true;
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            const bool maximized = (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_MAXIMIZED) != 0;
            queueSize(window, maximized ? SIZE_MAXIMIZED : SIZE_RESTORED);
            break;
        }
        case SDL_WINDOWEVENT_MAXIMIZED:
            queueSize(window, SIZE_MAXIMIZED);
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            queueSize(window, SIZE_MINIMIZED);
            break;
        case SDL_WINDOWEVENT_RESTORED:
            queueSize(window, SIZE_RESTORED);
            break;
        case SDL_WINDOWEVENT_CLOSE:
            queueInput(window, kWmClose, 0, 0);
            break;
        default:
            break;
    }
}

void translate(const SDL_Event& event) {
    switch (event.type) {
        case SDL_WINDOWEVENT:
            translateWindowEvent(event.window);
            break;
        case SDL_KEYDOWN:
            if (port::WindowTag* window = windowOf(event.key.windowID)) {
                queueInput(window, WM_KEYDOWN, virtualKey(event.key.keysym.sym), 1);
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button != SDL_BUTTON_LEFT) {
                break;
            }
            if (port::WindowTag* window = windowOf(event.button.windowID)) {
                const bool doubleClick = desktop::isDoubleClick(event.button) && (window->classStyle & CS_DBLCLKS) != 0;
                queueInput(window, doubleClick ? WM_LBUTTONDBLCLK : kWmLButtonDown, 0,
                           sizeParam(event.button.x, event.button.y));
            }
            break;
        case SDL_SYSWMEVENT:
            desktop::noteRawEvent(event);
            break;
        case SDL_QUIT: {
            // An interrupt or the session ending: close the main window as its
            // close box would.
            port::WindowTag* window = windowSystem().mainWindow;
            if (window != nullptr && !window->destroyed) {
                queueInput(window, kWmClose, 0, 0);
            }
            break;
        }
        default:
            break;
    }
}

bool takePosted(port::Message& message) {
    WindowSystem& system = windowSystem();
    std::lock_guard<std::mutex> hold(system.postedLock);
    while (!system.posted.empty()) {
        message = system.posted.front();
        system.posted.pop_front();
        if (message.window == nullptr || !message.window->destroyed) {
            return true;
        }
    }
    return false;
}

bool takeInput(port::Message& message) {
    WindowSystem& system = windowSystem();
    while (!system.input.empty()) {
        message = system.input.front();
        system.input.pop_front();
        if (message.window == nullptr || !message.window->destroyed) {
            return true;
        }
    }
    return false;
}

// Events already in SDL's queue, translated without reading the window
// system; whether there were any.
bool takeQueuedEvents() {
    SDL_Event event;
    bool any = false;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        translate(event);
        any = true;
    }
    return any;
}

port::WindowTag* liveMainWindow() {
    port::WindowTag* window = windowSystem().mainWindow;
    return window != nullptr && !window->destroyed ? window : nullptr;
}

void destroyWindow(port::WindowTag* window) {
    if (window->destroyed) {
        return;
    }
    if (window->procedure != nullptr) {
        window->procedure(window, WM_DESTROY, 0, 0);
    }
    window->destroyed = true;
    window->timerSet = false;
    SDL_DestroyWindow(window->sdl);
    window->sdl = nullptr;
    // The record stays: messages still queued for it are dropped by handle.
}

// After full screen the window manager puts the frame back asynchronously;
// SDL places a window by its client area using the frame it last heard of,
// so a move made before the frame is known lands off by the frame.
void awaitFrame(SDL_Window* sdl) {
    constexpr Uint64 kFrameWaitMs = 300;
    const Uint64 deadline = SDL_GetTicks64() + kFrameWaitMs;
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    while (SDL_GetTicks64() < deadline) {
        SDL_PumpEvents();
        if (SDL_GetWindowBordersSize(sdl, &top, &left, &bottom, &right) != 0 || top + left + bottom + right > 0) {
            return;  // no window manager to ask, or the frame is known
        }
        SDL_Delay(5);
    }
}

// SDL learns of a state change from the window manager a moment later and
// skips requests it believes are already met; waiting here keeps a restore
// followed by a maximise from losing the maximise.
void awaitRestored(SDL_Window* sdl) {
    constexpr Uint64 kStateWaitMs = 300;
    const Uint64 deadline = SDL_GetTicks64() + kStateWaitMs;
    while ((SDL_GetWindowFlags(sdl) & SDL_WINDOW_MAXIMIZED) != 0 && SDL_GetTicks64() < deadline) {
        SDL_PumpEvents();
        SDL_Delay(5);
    }
}

// The display a window is on (the one holding its centre); with no window
// yet, the primary one.
SDL_Rect displayBounds(port::WindowTag* window) {
    int display = 0;
    if (window != nullptr && !window->destroyed) {
        display = std::max(0, SDL_GetWindowDisplayIndex(window->sdl));
    }
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(display, &bounds) != 0 && (display == 0 || SDL_GetDisplayBounds(0, &bounds) != 0)) {
        return SDL_Rect{};
    }
    return bounds;
}

// The screen the core measures and covers is the display the main window is
// on: its size is the screen size, and covering it from the screen's origin
// means covering that display, wherever it lies on the desktop.
bool coversDisplay(port::WindowTag* window, int x, int y, int width, int height) {
    const SDL_Rect bounds = displayBounds(window);
    if (bounds.w <= 0 || bounds.h <= 0) {
        return false;
    }
    const bool fromOrigin = x <= 0 && y <= 0 && x + width >= bounds.w && y + height >= bounds.h;
    const bool inPlace = x <= bounds.x && y <= bounds.y && x + width >= bounds.x + bounds.w &&
                         y + height >= bounds.y + bounds.h;
    return fromOrigin || inPlace;
}

// Outer frame of a window of `style`, the same numbers the system metrics
// report, so that outer and client sizes convert back and forth exactly.
struct Frame {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

Frame frameForStyle(unsigned style) {
    if ((style & WS_POPUP) != 0) {
        return Frame{};
    }
    return Frame{kDialogFrame, kDialogFrame + kCaptionHeight, kDialogFrame, kDialogFrame};
}

}  // namespace

namespace port {

int registerWindowClass(const WindowClass& windowClass) {
    if (windowClass.className == nullptr || windowClass.procedure == nullptr) {
        return -1;
    }
    auto [entry, added] = windowSystem().classes.emplace(windowClass.className, windowClass);
    (void)entry;
    return added ? 0 : -1;
}

void windowSizeForClient(unsigned style, int clientWidth, int clientHeight, int& width, int& height) {
    const Frame frame = frameForStyle(style);
    width = clientWidth + frame.left + frame.right;
    height = clientHeight + frame.top + frame.bottom;
}

Window createWindow(const char* className, const char* title, unsigned style, int x, int y, int width,
                    int height) {
    WindowSystem& system = windowSystem();
    if (className == nullptr) {
        return nullptr;
    }
    auto found = system.classes.find(className);
    if (found == system.classes.end()) {
        return nullptr;
    }
    const Frame frame = frameForStyle(style);
    int clientWidth = std::max(1, width - frame.left - frame.right);
    int clientHeight = std::max(1, height - frame.top - frame.bottom);
    const int clientX = x == CW_USEDEFAULT ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : x + frame.left;
    const int clientY = x == CW_USEDEFAULT || y == CW_USEDEFAULT ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED)
                                                                 : y + frame.top;
    Uint32 flags = SDL_WINDOW_HIDDEN;
    flags |= (style & WS_POPUP) != 0 ? SDL_WINDOW_BORDERLESS : SDL_WINDOW_RESIZABLE;
    SDL_Window* sdl = SDL_CreateWindow(title != nullptr ? title : "", clientX, clientY, clientWidth, clientHeight, flags);
    if (sdl == nullptr) {
        return nullptr;
    }
    desktop::timeClicksByDisplay();
    desktop::storeTitleForX(sdl);
    if (x == CW_USEDEFAULT) {
        // Placed and sized by the system: as large as on a 96-dpi screen,
        // as Windows makes it, but within nine tenths of the part of the
        // display that windows may take, which leaves room for a frame whose
        // size is known only once the window is shown. The client area is
        // then that real size.
        double scale = desktop::desktopScale(sdl);
        SDL_Rect usable{};
        const int display = SDL_GetWindowDisplayIndex(sdl);
        if (scale > 1.0 && display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0) {
            scale = std::min({scale, 0.9 * usable.w / clientWidth, 0.9 * usable.h / clientHeight});
        }
        if (scale > 1.0) {
            clientWidth = static_cast<int>(clientWidth * scale + 0.5);
            clientHeight = static_cast<int>(clientHeight * scale + 0.5);
            SDL_SetWindowSize(sdl, clientWidth, clientHeight);
            // Where SDL puts a window with no position: centred, now at its real size.
            const int centred = static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(std::max(0, display)));
            SDL_SetWindowPosition(sdl, centred, centred);
        }
    }
    auto* window = new WindowTag;
    window->sdl = sdl;
    window->procedure = found->second.procedure;
    window->classStyle = found->second.style;
    window->style = style;
    SDL_SetWindowData(sdl, "port", window);
    if (SDL_Surface* icon = desktop::createIconSurface(found->second.iconResource)) {
        SDL_SetWindowIcon(sdl, icon);
        SDL_FreeSurface(icon);
    }
    if (system.mainWindow == nullptr) {
        system.mainWindow = window;
    }
    if (window->procedure(window, WM_CREATE, 0, 0) == -1) {
        destroyWindow(window);
        return nullptr;
    }
    if ((style & WS_VISIBLE) != 0) {
        SDL_ShowWindow(sdl);
        window->paintPending = true;
        // Windows reports the first size while showing the window.
        window->procedure(window, WM_SIZE, SIZE_RESTORED, sizeParam(clientWidth, clientHeight));
    }
    // A termination signal that came before there was a window to close
    // (SDL's queue was not there yet, or nothing took its quit event).
    if (window == system.mainWindow && desktop::terminating()) {
        queueInput(window, kWmClose, 0, 0);
    }
    return window;
}

int getMessage(Message& message) {
    WindowSystem& system = windowSystem();
    for (;;) {
        if (takePosted(message)) {
            return 1;
        }
        if (system.quitPending) {
            system.quitPending = false;
            message = Message{nullptr, WM_QUIT, static_cast<uintptr_t>(system.quitCode), 0};
            return 0;
        }
        if (takeInput(message)) {
            return 1;
        }
        WindowTag* window = liveMainWindow();
        if (window != nullptr && window->paintPending) {
            window->paintPending = false;
            message = Message{window, WM_PAINT, 0, 0};
            return 1;
        }
        int timeout = -1;
        if (window != nullptr && window->timerSet) {
            const uint64_t now = SDL_GetTicks64();
            if (now >= window->timerDue) {
                window->timerDue += window->timerPeriod;
                if (window->timerDue <= now) {
                    window->timerDue = now + window->timerPeriod;
                }
                message = Message{window, WM_TIMER, window->timerId, 0};
                return 1;
            }
            timeout = static_cast<int>(window->timerDue - now);
        }
        // Nothing is waiting: sleep until an event or the timer. On an X
        // display the backend waits on the connection itself and reads it
        // only when it has something; events SDL queued meanwhile without
        // the window system (changes the program made, other threads' wake-
        // ups) are taken first, for they wake nothing.
        SDL_Event event;
        if (window != nullptr && desktop::waitsOnDisplay(window->sdl)) {
            if (takeQueuedEvents()) {
                continue;
            }
            if (desktop::waitOnDisplay(timeout) != 0 && timeout < 0) {
                return -1;  // waiting without a timeout failed: the event system is gone
            }
            takeQueuedEvents();
            continue;
        }
        // Elsewhere SDL reads the window system as its wait begins and again
        // when an event ends it; whatever that queued is taken now, without
        // reading it once more.
        if (SDL_WaitEventTimeout(&event, timeout) != 0) {
            translate(event);
            takeQueuedEvents();
        } else if (timeout < 0) {
            return -1;  // waiting without a timeout failed: the event system is gone
        }
    }
}

intptr_t dispatchMessage(const Message& message) {
    WindowTag* window = message.window;
    if (window == nullptr || window->destroyed || window->procedure == nullptr) {
        return 0;
    }
    return window->procedure(window, message.message, message.wParam, message.lParam);
}

intptr_t defaultWindowProc(Window window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    (void)wParam;
    (void)lParam;
    if (window != nullptr && message == kWmClose) {
        destroyWindow(window);
    }
    return 0;
}

void setTimer(Window window, unsigned id, unsigned milliseconds) {
    if (window == nullptr || window->destroyed) {
        return;
    }
    window->timerSet = true;
    window->timerId = id;
    window->timerPeriod = std::max(milliseconds, kMinimumTimerPeriod);
    window->timerDue = SDL_GetTicks64() + window->timerPeriod;
}

void postQuitMessage(int exitCode) {
    WindowSystem& system = windowSystem();
    system.quitPending = true;
    system.quitCode = exitCode;
}

int postMessage(Window window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    WindowSystem& system = windowSystem();
    {
        std::lock_guard<std::mutex> hold(system.postedLock);
        system.posted.push_back(Message{window, message, wParam, lParam});
    }
    // Wakes a main thread that is waiting for SDL events.
    SDL_Event wake{};
    wake.type = SDL_USEREVENT;
    SDL_PushEvent(&wake);
    return 1;
}

int peekMessage(Message& message, Window window, unsigned first, unsigned last, unsigned flags) {
    WindowSystem& system = windowSystem();
    std::lock_guard<std::mutex> hold(system.postedLock);
    const bool anyMessage = first == 0 && last == 0;
    for (auto it = system.posted.begin(); it != system.posted.end(); ++it) {
        if (window != nullptr && it->window != window) {
            continue;
        }
        if (!anyMessage && (it->message < first || it->message > last)) {
            continue;
        }
        message = *it;
        if ((flags & PM_REMOVE) != 0) {
            system.posted.erase(it);
        }
        return 1;
    }
    return 0;
}

void invalidateWindow(Window window) {
    if (window != nullptr && !window->destroyed) {
        window->paintPending = true;
    }
}

int systemMetric(int index) {
    switch (index) {
        case SM_CXSCREEN:
        case SM_CYSCREEN: {
            const SDL_Rect bounds = displayBounds(liveMainWindow());
            return index == SM_CXSCREEN ? bounds.w : bounds.h;
        }
        case SM_CYCAPTION:
            return kCaptionHeight;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME:
            return kDialogFrame;
        default:
            return 0;
    }
}

Rect windowRect(Window window) {
    if (window == nullptr || window->destroyed) {
        return Rect{};
    }
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    SDL_GetWindowPosition(window->sdl, &x, &y);
    SDL_GetWindowSize(window->sdl, &width, &height);
    const bool fullScreen = (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    const Frame frame = frameForStyle(fullScreen ? WS_POPUP : window->style);
    return Rect{x - frame.left, y - frame.top, x + width + frame.right, y + height + frame.bottom};
}

void clientSize(Window window, int& width, int& height) {
    width = 0;
    height = 0;
    if (window != nullptr && !window->destroyed) {
        SDL_GetWindowSize(window->sdl, &width, &height);
    }
}

void setWindowStyle(Window window, unsigned style) {
    if (window == nullptr || window->destroyed) {
        return;
    }
    window->style = style;
    if ((style & WS_POPUP) != 0) {
        SDL_SetWindowBordered(window->sdl, SDL_FALSE);
        SDL_SetWindowResizable(window->sdl, SDL_FALSE);
        return;
    }
    const bool wasFullScreen = (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    if (wasFullScreen) {
        SDL_SetWindowFullscreen(window->sdl, 0);
    }
    SDL_SetWindowBordered(window->sdl, SDL_TRUE);
    SDL_SetWindowResizable(window->sdl, SDL_TRUE);
    if (wasFullScreen) {
        awaitFrame(window->sdl);
    }
}

void moveWindow(Window window, int x, int y, int width, int height, bool repaint) {
    if (window == nullptr || window->destroyed) {
        return;
    }
    // A frameless window over the whole screen is what full screen means
    // here; the window manager is asked for it so that panels stay below.
    if ((window->style & WS_POPUP) != 0 && coversDisplay(window, x, y, width, height)) {
        SDL_SetWindowFullscreen(window->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        if ((SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
            SDL_SetWindowFullscreen(window->sdl, 0);
            if ((window->style & WS_POPUP) == 0) {
                awaitFrame(window->sdl);
            }
        }
        if ((SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_MAXIMIZED) != 0) {
            SDL_RestoreWindow(window->sdl);
            awaitRestored(window->sdl);
        }
        const Frame frame = frameForStyle(window->style);
        SDL_SetWindowPosition(window->sdl, x + frame.left, y + frame.top);
        SDL_SetWindowSize(window->sdl, std::max(1, width - frame.left - frame.right),
                          std::max(1, height - frame.top - frame.bottom));
    }
    if (repaint) {
        window->paintPending = true;
    }
}

void showWindow(Window window, int command) {
    if (window == nullptr || window->destroyed) {
        return;
    }
    constexpr int kHide = 0;
    constexpr int kShowMinimized = 2;
    constexpr int kMinimize = 6;
    constexpr int kRestore = 9;
    switch (command) {
        case kHide:
            SDL_HideWindow(window->sdl);
            break;
        case SW_SHOWMAXIMIZED:
            SDL_ShowWindow(window->sdl);
            SDL_MaximizeWindow(window->sdl);
            break;
        case kShowMinimized:
        case kMinimize:
            SDL_MinimizeWindow(window->sdl);
            break;
        case kRestore:
            SDL_RestoreWindow(window->sdl);
            break;
        default:
            SDL_ShowWindow(window->sdl);
            break;
    }
}

}  // namespace port
