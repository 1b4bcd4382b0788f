// The fake's window system: windows, the message queue and the loop that
// empties it, the timer and the user's actions on a window.
#include "tests/fake/fake_window_system.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tests/fake/fake_backend.h"
#include "tests/fake/fake_log.h"

namespace fake {
namespace {

// Keeps windows as plain records in the state that ws() returns and plays the platform's part for
// the core: the port functions log the call, update the record and pass any resulting message
// straight to the window's procedure. The user functions change the same records from the other
// side, so both meet in rect, normalRect and the maximised and minimised flags. Messages and
// actions share one queue under queueLock, which getMessage empties on the loop's thread. Classes
// must be registered before createWindow can find them, and resetWindowSystem returns the state
// and the script to their defaults before a run.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;
// A core that never takes its paint would make the loop spin for ever.
constexpr int kMaxGetMessageCalls = 100000;

void applyDefaults(WindowSystem& s) {
    // The whole map is replaced, so metrics set by an earlier test go too. A core that adds
    // caption and dialog frame gets 19 + 3 = 22 for the top edge, where the scripted frame has 31.
    s.metrics = {{SM_CXSCREEN, kScreenWidth},
                 {SM_CYSCREEN, kScreenHeight},
                 {SM_CYCAPTION, 19},
                 {SM_CXDLGFRAME, 3},
                 {SM_CYDLGFRAME, 3}};
    // A resizable frame thicker than the dialog frame, as current Windows has.
    s.overlappedFrame = Frame{8, 31, 8, 8};
    s.defaultX = 100;
    s.defaultY = 80;
    // Covers 1280 x 984, so a maximised window is shorter than the screen metrics say.
    s.maximisedRect = port::Rect{0, 0, kScreenWidth, kScreenHeight - 40};
}

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::string messageName(unsigned message) {
    switch (message) {
        case WM_CREATE: return "WM_CREATE";
        case WM_DESTROY: return "WM_DESTROY";
        case WM_SIZE: return "WM_SIZE";
        case WM_PAINT: return "WM_PAINT";
        case kWmClose: return "WM_CLOSE";
        case WM_QUIT: return "WM_QUIT";
        case WM_KEYDOWN: return "WM_KEYDOWN";
        case WM_TIMER: return "WM_TIMER";
        case WM_LBUTTONDBLCLK: return "WM_LBUTTONDBLCLK";
        case WM_AUDIOBLOCK: return "WM_AUDIOBLOCK";
        default: return hex(message);
    }
}

// The frame is looked up on each use and not stored with the window, so a new style or a new
// scripted frame changes the client area of an existing window at once.
Frame frameOf(unsigned style) { return (style & WS_POPUP) != 0 ? Frame{} : ws().overlappedFrame; }

// Works back from the outer rectangle. With the default frame, 656 x 519 outside gives 656 - 16 =
// 640 by 519 - 39 = 480 inside. A window smaller than its frame gets 0, not a negative size.
void clientOf(const port::WindowTag& window, int& width, int& height) {
    if (window.minimised) {
        width = 0;
        height = 0;
        return;
    }
    const Frame frame = frameOf(window.style);
    width = std::max(0, window.rect.right - window.rect.left - frame.left - frame.right);
    height = std::max(0, window.rect.bottom - window.rect.top - frame.top - frame.bottom);
}

intptr_t sizeParam(int width, int height) {
    // WM_SIZE carries the width in the low word and the height in the high word: 640 x 480 becomes
    // 0x01E00280. The masks keep one value from spilling into the other, and the unsigned shift
    // avoids overflowing a signed int.
    return static_cast<intptr_t>((static_cast<uint32_t>(height & 0xFFFF) << 16) |
                                 static_cast<uint32_t>(width & 0xFFFF));
}

// Bypasses the queue and runs the procedure on the caller's stack. The procedure may call port
// functions again before this returns, so state the handler may look at must be set before
// sending. Logging first puts the outer message ahead of whatever its handler records.
intptr_t send(port::WindowTag* window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    record("send " + messageName(message) + " " + std::to_string(wParam), {message, static_cast<int64_t>(wParam), lParam});
    return window->procedure(window, message, wParam, lParam);
}

void sendSize(port::WindowTag* window, unsigned kind) {
    int width = 0;
    int height = 0;
    clientOf(*window, width, height);
    // Either redraw style makes a WM_SIZE also ask for a paint, even when the size did not change.
    if ((window->classStyle & (CS_HREDRAW | CS_VREDRAW)) != 0) {
        window->paintPending = true;
    }
    send(window, WM_SIZE, kind, sizeParam(width, height));
}

void destroy(port::WindowTag* window) {
    if (window->destroyed) return;
    send(window, WM_DESTROY, 0, 0);
    // Set only after the procedure has returned, so calls it makes on the window while handling
    // WM_DESTROY still pass usable(). The record itself stays in s.windows, which keeps old
    // handles readable.
    window->destroyed = true;
    window->timerPeriod = 0;
    window->paintPending = false;
}

port::Rect minimisedRect() { return port::Rect{-32000, -32000, -32000 + 160, -32000 + 28}; }

}  // namespace

WindowSystem& ws() { return backend().windowSystem; }

void fault(const std::string& what) { ws().faults.add(what); }

std::string rectText(int x, int y, int width, int height) {
    return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " +
           std::to_string(height);
}

// Reads the flag through the handle, which works for a destroyed window because its record is
// marked and not freed. A failed check is counted as a fault under the name of the call, and the
// caller then skips its effect.
bool usable(port::Window window, const char* call) {
    if (window == nullptr || window->destroyed) {
        fault(std::string(call) + " on a window that does not exist");
        return false;
    }
    return true;
}

void resetWindowSystem() {
    WindowSystem& s = ws();
    // Old objects are marked dead and kept, so a handle left over from an earlier run is reported
    // as a fault instead of pointing at freed memory.
    for (auto& window : s.windows) window->destroyed = true;
    for (auto& dc : s.dcs) dc->live = false;
    for (auto& bitmap : s.bitmaps) bitmap->live = false;
    s.stock = port::BitmapTag{};
    s.stock.name = "stock";
    s.stock.width = 1;
    s.stock.height = 1;
    // The counters restart although the old records remain, so the next window is "window1" again
    // and logs compare equal between runs.
    s.windowCount = 0;
    s.dcCount = 0;
    s.bitmapCount = 0;
    s.classes.clear();
    s.mainWindow = nullptr;
    {
        std::lock_guard hold(s.queueLock);
        s.queue.clear();
    }
    s.quitPending = false;
    s.quitCode = 0;
    s.getMessageCalls = 0;
    s.failRegistration = false;
    s.failCreation = false;
    s.failSurface = false;
    s.failCanvasCount = 0;
    applyDefaults(s);
    s.answers.clear();
    s.faults = {};
}

// The failure stays on for every later call until the reset.
void failClassRegistration() { ws().failRegistration = true; }
void failWindowCreation() { ws().failCreation = true; }
void setSystemMetric(int index, int value) { ws().metrics[index] = value; }
// Changes the metrics only; the rectangle of a maximised window stays as it was until
// setMaximisedRect is called.
void setScreenSize(int width, int height) {
    setSystemMetric(SM_CXSCREEN, width);
    setSystemMetric(SM_CYSCREEN, height);
}
void setOverlappedFrame(Frame frame) { ws().overlappedFrame = frame; }
void setDefaultPosition(int x, int y) {
    ws().defaultX = x;
    ws().defaultY = y;
}
void setMaximisedRect(port::Rect rect) { ws().maximisedRect = rect; }

void queueMessage(unsigned message, uintptr_t wParam, intptr_t lParam, port::Window window) {
    WindowSystem& s = ws();
    std::lock_guard hold(s.queueLock);
    // The flag stands for the main window and is resolved when the message is taken, so a test can
    // queue messages before the window exists.
    s.queue.push_back(Queued{port::Message{window, message, wParam, lParam}, window == nullptr, {}});
}

void queueAction(std::function<void()> action) {
    WindowSystem& s = ws();
    std::lock_guard hold(s.queueLock);
    // An entry with an action carries no message; the loop tests the action first to tell the two
    // kinds apart.
    s.queue.push_back(Queued{{}, false, std::move(action)});
}

// Keeps the top left corner and makes the new rectangle the one to restore to. Sends WM_SIZE even
// if the size is the same, unlike moveWindow.
void userResize(port::Window window, int width, int height) {
    if (!usable(window, "userResize")) return;
    record("user resize " + std::to_string(width) + " " + std::to_string(height), {width, height});
    window->maximised = false;
    window->minimised = false;
    window->rect.right = window->rect.left + width;
    window->rect.bottom = window->rect.top + height;
    window->normalRect = window->rect;
    sendSize(window, SIZE_RESTORED);
}

void userMove(port::Window window, int x, int y) {
    if (!usable(window, "userMove")) return;
    record("user move " + std::to_string(x) + " " + std::to_string(y), {x, y});
    const int width = window->rect.right - window->rect.left;
    const int height = window->rect.bottom - window->rect.top;
    window->rect = port::Rect{x, y, x + width, y + height};
    // Only a window in its normal state updates the restore rectangle; otherwise the place to
    // return to would be lost.
    if (!window->maximised && !window->minimised) window->normalRect = window->rect;
}

void userMaximise(port::Window window) {
    if (!usable(window, "userMaximise")) return;
    record("user maximise");
    // Saved only from the normal state. Coming from minimised, rect is the off-screen placeholder
    // at -32000, and saving it would make a later restore put the window there.
    if (!window->maximised && !window->minimised) window->normalRect = window->rect;
    window->maximised = true;
    window->minimised = false;
    window->rect = ws().maximisedRect;
    sendSize(window, SIZE_MAXIMIZED);
}

void userRestore(port::Window window) {
    if (!usable(window, "userRestore")) return;
    record("user restore");
    window->maximised = false;
    window->minimised = false;
    // Goes to the normal rectangle even if the window was maximised before it was minimised.
    window->rect = window->normalRect;
    sendSize(window, SIZE_RESTORED);
}

void userMinimise(port::Window window) {
    if (!usable(window, "userMinimise")) return;
    record("user minimise");
    if (!window->maximised && !window->minimised) window->normalRect = window->rect;
    window->minimised = true;
    window->rect = minimisedRect();
    // Sent without sendSize, so the redraw styles do not request a paint for a window with no
    // client area. The maximised flag is left as it was.
    send(window, WM_SIZE, SIZE_MINIMIZED, 0);
}

port::Window mainWindow() { return ws().mainWindow; }
unsigned windowStyle(port::Window window) { return window != nullptr ? window->style : 0; }
bool isMaximised(port::Window window) { return window != nullptr && window->maximised; }
// A null handle counts as destroyed, so a test can ask after a creation that failed.
bool isDestroyed(port::Window window) { return window == nullptr || window->destroyed; }
bool paintPending(port::Window window) { return window != nullptr && window->paintPending; }
unsigned timerPeriod(port::Window window) { return window != nullptr ? window->timerPeriod : 0; }

int postedCount() {
    WindowSystem& s = ws();
    std::lock_guard hold(s.queueLock);
    // Actions waiting in the queue are not counted; scripted messages are, along with posted ones.
    return static_cast<int>(std::count_if(s.queue.begin(), s.queue.end(),
                                          [](const Queued& q) { return !q.action; }));
}

std::string nameOf(port::Window window) { return window != nullptr ? window->name : "null"; }

}  // namespace fake

namespace port {

using fake::record;

int registerWindowClass(const WindowClass& windowClass) {
    fake::WindowSystem& s = fake::ws();
    // A null name becomes an empty one, since building a std::string from null is undefined; the
    // empty name is then refused below.
    const std::string name = windowClass.className != nullptr ? windowClass.className : "";
    record("registerWindowClass " + name + " " + fake::hex(windowClass.style) + " " +
               std::to_string(windowClass.iconResource),
           {windowClass.style, windowClass.iconResource});
    // A second registration of the same name fails too, so each class keeps its first procedure
    // and style. Refusing a null procedure is what lets send() call it unchecked.
    if (s.failRegistration || windowClass.procedure == nullptr || name.empty() || s.classes.count(name) != 0) {
        return -1;
    }
    s.classes[name] = windowClass;
    return 0;
}

// The inverse of clientOf: 640 x 480 becomes 656 x 519 with the default frame, and stays 640 x 480
// for a popup.
void windowSizeForClient(unsigned style, int clientWidth, int clientHeight, int& width, int& height) {
    record("windowSizeForClient " + fake::hex(style) + " " + std::to_string(clientWidth) + " " +
               std::to_string(clientHeight),
           {style, clientWidth, clientHeight});
    const fake::Frame frame = fake::frameOf(style);
    width = clientWidth + frame.left + frame.right;
    height = clientHeight + frame.top + frame.bottom;
}

Window createWindow(const char* className, const char* title, unsigned style, int x, int y, int width,
                    int height) {
    fake::WindowSystem& s = fake::ws();
    const std::string name = className != nullptr ? className : "";
    record("createWindow " + name + " " + (title != nullptr ? title : "") + " " + fake::hex(style) + " " +
               fake::rectText(x, y, width, height),
           {style, x, y, width, height});
    auto found = s.classes.find(name);
    if (s.failCreation || found == s.classes.end()) {
        return nullptr;
    }
    auto window = std::make_unique<WindowTag>();
    window->name = "window" + std::to_string(++s.windowCount);
    window->procedure = found->second.procedure;
    window->classStyle = found->second.style;
    window->style = style;
    const int left = x == CW_USEDEFAULT ? s.defaultX : x;
    // A default x makes the given y irrelevant, while a default y alone keeps the given x. Width
    // and height are taken as they are, so they must be real sizes.
    const int top = x == CW_USEDEFAULT || y == CW_USEDEFAULT ? s.defaultY : y;
    window->rect = Rect{left, top, left + width, top + height};
    window->normalRect = window->rect;
    s.windows.push_back(std::move(window));
    // The vector owns the window from here on. The plain pointer stays good even if the WM_CREATE
    // handler creates another window and the vector grows.
    WindowTag* made = s.windows.back().get();
    // Set before WM_CREATE is sent, so the handler can already reach the window through
    // mainWindow().
    if (s.mainWindow == nullptr) s.mainWindow = made;
    // A procedure refuses the window by returning -1; it then gets WM_DESTROY and the caller gets
    // null.
    if (fake::send(made, WM_CREATE, 0, 0) == -1) {
        fake::destroy(made);
        return nullptr;
    }
    if ((style & WS_VISIBLE) != 0) {
        made->paintPending = true;
        fake::sendSize(made, SIZE_RESTORED);
    }
    return made;
}

int getMessage(Message& message) {
    fake::WindowSystem& s = fake::ws();
    // The count runs over all calls since the reset, and actions and dropped messages use up turns
    // as well.
    while (++s.getMessageCalls < fake::kMaxGetMessageCalls) {
        fake::Queued next;
        bool have = false;
        {
            // Held only while an entry is taken. The action runs after the release, because it may
            // queue more entries and would need the same lock.
            std::lock_guard hold(s.queueLock);
            if (!s.queue.empty()) {
                next = std::move(s.queue.front());
                s.queue.pop_front();
                have = true;
            }
        }
        if (have) {
            if (next.action) {
                next.action();
                continue;
            }
            if (next.toMainWindow) next.message.window = s.mainWindow;
            // A message for a window that has gone is logged and skipped, not counted as a fault.
            if (next.message.window == nullptr || next.message.window->destroyed) {
                record("getMessage dropped " + fake::messageName(next.message.message));
                continue;
            }
            message = next.message;
            record("getMessage " + fake::messageName(message.message));
            return 1;
        }
        if (s.quitPending) {
            // Cleared on delivery, so a quit request is reported once and a further call goes on
            // to the paints.
            s.quitPending = false;
            message = Message{nullptr, WM_QUIT, static_cast<uintptr_t>(s.quitCode), 0};
            record("getMessage WM_QUIT " + std::to_string(s.quitCode));
            return 0;
        }
        for (auto& window : s.windows) {
            if (!window->destroyed && window->paintPending) {
                // Stays pending until beginPaint, as the update region does.
                message = Message{window.get(), WM_PAINT, 0, 0};
                record("getMessage WM_PAINT");
                return 1;
            }
        }
        break;
    }
    record("getMessage exhausted");
    return -1;
}

// The window is checked again, as it may have been destroyed since getMessage returned the
// message.
intptr_t dispatchMessage(const Message& message) {
    record("dispatchMessage " + fake::messageName(message.message),
           {message.message, static_cast<int64_t>(message.wParam), message.lParam});
    if (message.window == nullptr || message.window->destroyed) return 0;
    return message.window->procedure(message.window, message.message, message.wParam, message.lParam);
}

intptr_t defaultWindowProc(Window window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    (void)lParam;
    record("defaultWindowProc " + fake::messageName(message) + " " + std::to_string(wParam),
           {message, static_cast<int64_t>(wParam), lParam});
    // Only the close message has an effect. The order of the test means that a bad handle counts
    // as a fault for that message alone.
    if (message == fake::kWmClose && fake::usable(window, "defaultWindowProc")) {
        fake::destroy(window);
    }
    return 0;
}

void setTimer(Window window, unsigned id, unsigned milliseconds) {
    record("setTimer " + fake::nameOf(window) + " " + std::to_string(id) + " " + std::to_string(milliseconds),
           {id, milliseconds});
    // Only the period is kept, so a second call replaces the first whatever its id. getMessage
    // does not look at it: WM_TIMER has to come through the queue.
    if (fake::usable(window, "setTimer")) window->timerPeriod = milliseconds;
}

void postQuitMessage(int exitCode) {
    record("postQuitMessage " + std::to_string(exitCode), {exitCode});
    // A flag and not a queue entry, so messages queued before or after this call still come out
    // ahead of WM_QUIT. A second call replaces the exit code.
    fake::ws().quitPending = true;
    fake::ws().quitCode = exitCode;
}

int postMessage(Window window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    fake::WindowSystem& s = fake::ws();
    record("postMessage " + fake::messageName(message), {message, static_cast<int64_t>(wParam), lParam});
    std::lock_guard hold(s.queueLock);
    // A null window is not turned into the main window here, so getMessage drops such a message.
    // Posting reports success even then.
    s.queue.push_back(fake::Queued{Message{window, message, wParam, lParam}, false, {}});
    return 1;
}

// Searches the queue only, so a pending quit or paint is not found. Skipped actions stay in place
// and do not run, which means a message can be taken from behind one.
int peekMessage(Message& message, Window window, unsigned first, unsigned last, unsigned flags) {
    fake::WindowSystem& s = fake::ws();
    // A range of 0 to 0 means no filter; otherwise both ends are included, so first equal to last
    // selects a single message.
    const bool any = first == 0 && last == 0;
    std::lock_guard hold(s.queueLock);
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
        if (it->action) continue;
        Window target = it->toMainWindow ? s.mainWindow : it->message.window;
        if (window != nullptr && target != window) continue;
        if (!any && (it->message.message < first || it->message.message > last)) continue;
        message = it->message;
        message.window = target;
        if ((flags & PM_REMOVE) != 0) s.queue.erase(it);
        fake::recordResult("peekMessage", {first, last, flags}, fake::messageName(message.message));
        return 1;
    }
    fake::recordResult("peekMessage", {first, last, flags}, "none");
    return 0;
}

void invalidateWindow(Window window) {
    record("invalidateWindow " + fake::nameOf(window));
    // Sets a flag, so several calls before the paint lead to one WM_PAINT.
    if (fake::usable(window, "invalidateWindow")) window->paintPending = true;
}

int systemMetric(int index) {
    record("systemMetric " + std::to_string(index), {index});
    const auto& metrics = fake::ws().metrics;
    auto found = metrics.find(index);
    // An index that was not scripted gives 0 and is not a fault.
    return found != metrics.end() ? found->second : 0;
}

Rect windowRect(Window window) {
    record("windowRect " + fake::nameOf(window));
    if (!fake::usable(window, "windowRect")) return Rect{};
    return window->rect;
}

void clientSize(Window window, int& width, int& height) {
    record("clientSize " + fake::nameOf(window));
    // Zeroed before the check, so the caller gets 0 x 0 and not stale values for a window that
    // does not exist.
    width = 0;
    height = 0;
    if (fake::usable(window, "clientSize")) fake::clientOf(*window, width, height);
}

void setWindowStyle(Window window, unsigned style) {
    record("setWindowStyle " + fake::nameOf(window) + " " + fake::hex(style), {style});
    if (!fake::usable(window, "setWindowStyle")) return;
    // The outer rectangle stays and no WM_SIZE is sent, though the client area may change with the
    // frame.
    window->style = style;
    // The core never sets the maximised bit, so a new style ends maximising.
    window->maximised = false;
}

void moveWindow(Window window, int x, int y, int width, int height, bool repaint) {
    record("moveWindow " + fake::nameOf(window) + " " + fake::rectText(x, y, width, height) + " " +
               (repaint ? "1" : "0"),
           {x, y, width, height, repaint ? 1 : 0});
    if (!fake::usable(window, "moveWindow")) return;
    int oldWidth = 0;
    int oldHeight = 0;
    fake::clientOf(*window, oldWidth, oldHeight);
    const Rect old = window->rect;
    window->minimised = false;
    window->rect = Rect{x, y, x + width, y + height};
    // Moving a maximised window leaves its restore rectangle alone.
    if (!window->maximised) window->normalRect = window->rect;
    int newWidth = 0;
    int newHeight = 0;
    fake::clientOf(*window, newWidth, newHeight);
    if (repaint) window->paintPending = true;
    // Comparing client sizes as well catches a window that leaves the minimised state at the same
    // outer size: at 160 x 28 its client width goes from 0 to 144 with the default frame. A pure
    // move sends nothing.
    const bool resized = old.right - old.left != width || old.bottom - old.top != height || oldWidth != newWidth ||
                         oldHeight != newHeight;
    if (resized) fake::sendSize(window, window->maximised ? SIZE_MAXIMIZED : SIZE_RESTORED);
}

void showWindow(Window window, int command) {
    record("showWindow " + fake::nameOf(window) + " " + std::to_string(command), {command});
    if (!fake::usable(window, "showWindow")) return;
    // Other commands are only logged, and a window that is already maximised gets no second
    // WM_SIZE.
    if (command == SW_SHOWMAXIMIZED && !window->maximised) {
        if (!window->minimised) window->normalRect = window->rect;
        window->maximised = true;
        window->minimised = false;
        window->rect = fake::ws().maximisedRect;
        fake::sendSize(window, SIZE_MAXIMIZED);
    }
}

}  // namespace port
