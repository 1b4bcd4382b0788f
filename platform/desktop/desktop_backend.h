// The desktop backend: the port over SDL2 (window, events, boxes), Xlib
// (what SDL does not cover), libpulse (sound) and GStreamer (cameras).
//
// Implemented:
// - window classes by name, each with its procedure, CS_HREDRAW/CS_VREDRAW,
//   CS_DBLCLKS and its icon; overlapped (resizable) and WS_POPUP (frameless) windows,
//   CW_USEDEFAULT sized by the desktop's scale; full screen is a popup
//   moved over the whole display the window is on;
// - getMessage in the Windows queue's order: posted messages, WM_QUIT,
//   input (WM_SIZE, WM_KEYDOWN, WM_LBUTTONDOWN/WM_LBUTTONDBLCLK, WM_CLOSE
//   from the close box, a session's end or a termination signal), one
//   coalesced WM_PAINT, then WM_TIMER; WM_CREATE and WM_DESTROY sent;
// - postMessage from any thread; peekMessage by window and message range,
//   with or without PM_REMOVE;
// - memory surfaces of 24-bit bitmaps (a side up to 16384), uncompressed
//   24-bit DIB rows copied onto them, top-down or bottom-up, and the
//   nearest-neighbour stretch (SRCCOPY) onto a bitmap or the window; a
//   stretch of the picture the window already shows, at the same place,
//   draws and presents nothing, and nothing is drawn on a hidden or
//   minimised window;
// - MB_OK and MB_YESNO boxes with no owner (SDL's, zenity's on Wayland),
//   their texts in the user's language where a catalog holds them;
// - wave-in from the default source only (WAVE_MAPPER), 22050 Hz mono
//   16-bit PCM, CALLBACK_FUNCTION only; a sound server that is missing,
//   gone or hanging is connected to again, the queued buffers waiting;
// - the "Video/Source" devices as the video-input category, each camera
//   once however many providers list it, one chain per device giving
//   24-bit bottom-up frames of the first size (BGR, or YUY2 converted while
//   copied), compressed modes decoded; a lost camera opened again once it
//   is listed again.
//
// Left out:
// - peekMessage sees only posted messages, never input, paint or timer;
// - WM_PAINT and WM_TIMER only for the first window made (the main one),
//   one timer a window (a second setTimer replaces the first), no period
//   below 10 ms; no right or middle button, mouse motion, key release or
//   characters; keys other than Escape, Return, space, A-Z and 0-9 come as
//   virtual key 0;
// - defaultWindowProc only closes (WM_CLOSE destroys the window);
// - systemMetric knows SM_CXSCREEN/SM_CYSCREEN (the main window's display),
//   SM_CYCAPTION and SM_CXDLGFRAME/SM_CYDLGFRAME (fixed frame numbers, not
//   the window manager's), and answers 0 for any other;
// - setWindowStyle tells WS_POPUP from overlapped and nothing else;
//   showWindow knows hide, maximise, minimise and restore, and shows for
//   any other command;
// - of a box's type only MB_YESNO is read: any other box is an MB_OK box;
// - waveInStop hands back every queued buffer, as waveInReset does;
// - videoUninitialize does nothing: GStreamer stays up until exit.
//
// What the backend's files share: the objects behind the port's window and
// drawing handles, and the one state of the backend, reached through
// desktop::backend(). Everything here runs on the main thread, except the
// posted-message queue, which takes its own lock, and the termination
// watch, whose flags are atomic.
#pragma once

#include <SDL.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/port.h"

struct _XDisplay;  // Xlib's Display, kept out of the backend's other files

struct port::WindowTag {
    SDL_Window* sdl = nullptr;
    WindowProc procedure = nullptr;
    unsigned classStyle = 0;
    unsigned style = 0;
    bool paintPending = false;
    bool destroyed = false;
    bool timerSet = false;
    unsigned timerId = 0;
    unsigned timerPeriod = 0;
    uint64_t timerDue = 0;
    // What the window's surface last showed, so that a paint of the same
    // picture at the same place presents nothing; cleared whenever the
    // screen may have lost it (exposed, resized, shown again). The picture
    // is told by its bitmap's version.
    struct Shown {
        bool current = false;
        const SDL_Surface* surface = nullptr;
        int area[8] = {};  // destination x, y, width, height; source x, y, width, height
        int width = 0;     // the source bitmap's size and version
        int height = 0;
        uint64_t version = 0;
    } shown;
};

// Pixels in blue, green, red order, top row first, rows not padded.
struct port::BitmapTag {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    port::DcTag* selectedInto = nullptr;
    // Names the bytes: renewed whenever any changes, and the same in two
    // bitmaps only when their bytes are (drawing.cpp).
    uint64_t version = 0;
    // Columns [left, right) of rows [top, bottom): outside it every byte is 0.
    port::Rect drawn;
    // A bitmap made from a deleted one of its size: it stands for black,
    // but its bytes stay until they are drawn over or needed, so that the
    // same picture drawn on it again leaves its version as it was.
    bool stale = false;
};

struct port::DcTag {
    enum class Kind { window, paint, memory };
    Kind kind = Kind::memory;
    port::WindowTag* window = nullptr;
    port::BitmapTag* bitmap = nullptr;
    bool drawn = false;  // a paint context that has something to present
};

namespace desktop {

// The screen may no longer show what the window's surface holds: the next
// paint draws and presents in full.
inline void forgetShown(port::WindowTag& window) { window.shown.current = false; }

// A stale bitmap's bytes made the black it stands for (drawing.cpp).
void settle(port::BitmapTag& bitmap);

// Nearest-neighbour stretch of source [sx, sx + sw) x [sy, sy + sh) onto the
// surface rectangle at (x, y), clipped to both (drawing.cpp; the drawing
// tests and the paint benchmark call it without a window).
void stretchOntoSurface(SDL_Surface& surface, int x, int y, int width, int height, const port::BitmapTag& source,
                        int sx, int sy, int sw, int sh);

// Ending the program from outside (termination.cpp). The flags are read on
// the signal watcher's thread and in a child right after fork(), where they
// are a plain copy.
struct Termination {
    bool watching = false;
    pid_t programPid = 0;
    std::atomic<bool> requested{false};
    std::atomic<bool> boxShown{false};
    std::atomic<bool> displayLost{false};
    // A connection of the program's own, open for the whole run and closed
    // by the process's end; held here so that it stays reachable while the
    // watcher polls it.
    bool sentinelOpened = false;
    _XDisplay* sentinel = nullptr;
};

// Double clicks by the display server's clock (click_time.cpp).
struct ClickClock {
    bool enabled = false;
    bool stamped = false;  // the press SDL reports next came with these
    uint32_t time = 0;
    int x = 0;
    int y = 0;
    bool counted = false;  // an earlier press is known
    uint32_t lastTime = 0;
    int lastX = 0;
    int lastY = 0;
    bool lastDouble = false;
};

// The boxes' catalog (catalog.cpp), opened on the first text looked up.
struct Catalog {
    std::once_flag opened;
};

// The cameras' listing (video_devices.cpp): GStreamer, initialised once for
// the whole process, and the undecodable cameras standard error has named.
struct Video {
    std::once_flag initialised;
    std::set<std::string> toldUndecodable;
};

// The window system (window_system.cpp): the classes, the input SDL's
// events became, the quit request and the posted messages.
struct WindowSystem {
    std::map<std::string, port::WindowClass> classes;
    std::deque<port::Message> input;  // translated SDL events, main thread only
    port::WindowTag* mainWindow = nullptr;
    bool quitPending = false;
    int quitCode = 0;

    std::mutex postedLock;
    std::deque<port::Message> posted;  // guarded by postedLock
};

// Waiting on the X connection itself (event_wait.cpp).
struct Waiter {
    bool chosen = false;
    _XDisplay* display = nullptr;  // null: SDL's own wait
    int wakeFd = -1;
    SDL_threadID mainThread = 0;
    Uint64 lastRead = 0;
    unsigned long flushedBefore = 0;  // XNextRequest when last flushed
};

// The stretch's scratch rows, kept from paint to paint; the bitmap deleted
// last, which the next one of its size reuses, and that one while nothing
// has drawn on it or read it yet (drawing.cpp).
struct Drawing {
    std::vector<int> columns;
    std::vector<Uint32> packed;
    std::unique_ptr<port::BitmapTag> spare;
    port::BitmapTag* untouched = nullptr;
    uint64_t counter = 0;
};

// The backend's whole state, one part for each file that keeps any.
struct Backend {
    Termination termination;
    WindowSystem windowSystem;
    Waiter wait;
    ClickClock clicks;
    Drawing drawing;
    Catalog catalog;
    Video video;
};

// Made on first use, which is before any library or global of the program
// (the termination watch starts from the loader), and never destroyed: the
// core's globals reach the port before main and after it.
Backend& backend();

}  // namespace desktop
