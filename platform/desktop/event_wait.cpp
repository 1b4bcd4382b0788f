// Waiting for the next event on an X display with the connection itself.
//
// SDL's own wait reads the connection on the way in, again just before it
// sleeps and again on the way out, each read a few recvmsg calls that
// mostly find nothing. Here a wake-up costs one poll, and a flush when
// requests were made; the connection is read (SDL_PumpEvents) only when it
// has something, when Xlib already holds events, or when a second has
// passed since the last read (SDL's own periodic work, such as keeping the
// screensaver off).
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/desktop/desktop_backend.h"
#include "platform/desktop/event_wait.h"

namespace {

constexpr Uint64 kReadPeriodMs = 1000;

using desktop::Waiter;

Waiter& waiter() { return desktop::backend().wait; }

void wake(Waiter& w) {
    const uint64_t one = 1;
    const ssize_t written = write(w.wakeFd, &one, sizeof one);
    (void)written;  // a full counter already wakes the poll
}

// Events other threads push (a posted message's wake-up, the termination
// watcher's quit) end the poll as they would end SDL's wait.
int SDLCALL onEventAdded(void* data, SDL_Event*) {
    Waiter& w = *static_cast<Waiter*>(data);
    if (SDL_ThreadID() != w.mainThread) {
        wake(w);
    }
    return 0;
}

}  // namespace

namespace desktop {

bool waitsOnDisplay(SDL_Window* window) {
    Waiter& w = waiter();
    if (w.chosen) {
        return w.display != nullptr;
    }
    w.chosen = true;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 ||
        info.info.x11.display == nullptr) {
        return false;
    }
    w.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w.wakeFd < 0) {
        return false;
    }
    w.display = info.info.x11.display;
    w.mainThread = SDL_ThreadID();
    w.lastRead = SDL_GetTicks64();
    SDL_AddEventWatch(onEventAdded, &w);
    return true;
}

int waitOnDisplay(int timeoutMs) {
    Waiter& w = waiter();
    // Requests still buffered go out before sleeping; the flush may read
    // events into Xlib's queue, which the poll would not see. Xlib's flush
    // always tries a read, two recvmsg calls, so it waits for a request.
    if (XNextRequest(w.display) != w.flushedBefore) {
        XFlush(w.display);
        w.flushedBefore = XNextRequest(w.display);
    }
    const Uint64 now = SDL_GetTicks64();
    bool read = XEventsQueued(w.display, QueuedAlready) > 0 || now - w.lastRead >= kReadPeriodMs;
    if (!read) {
        const Uint64 untilRead = kReadPeriodMs - (now - w.lastRead);
        const int limit = timeoutMs >= 0 && static_cast<Uint64>(timeoutMs) < untilRead ? timeoutMs
                                                                                        : static_cast<int>(untilRead);
        pollfd watched[2] = {{ConnectionNumber(w.display), POLLIN, 0}, {w.wakeFd, POLLIN, 0}};
        const int ready = poll(watched, 2, limit);
        if (ready < 0 && errno != EINTR) {
            return -1;
        }
        if (ready > 0 && (watched[1].revents & POLLIN) != 0) {
            uint64_t count = 0;
            const ssize_t got = ::read(w.wakeFd, &count, sizeof count);
            (void)got;
        }
        // A closed connection shows as readable or hung up: reading it lets
        // Xlib notice.
        read = (ready > 0 && watched[0].revents != 0) || SDL_GetTicks64() - w.lastRead >= kReadPeriodMs;
    }
    if (read) {
        SDL_PumpEvents();
        w.lastRead = SDL_GetTicks64();
    }
    return 0;
}

}  // namespace desktop
