// Double clicks by the display server's clock. SDL counts clicks by the
// time it reads each press, so a program that is busy, or held up by a
// loaded machine, for half a second between the two presses of a double
// click sees two single clicks. Windows judges the two by the times the
// input came in; on X those are the presses' own timestamps, which SDL
// hands over only with the raw events.
#include "platform/desktop/click_time.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/desktop/desktop_backend.h"

namespace {

// SDL's own defaults for a mouse, which the count stood on until now.
constexpr uint32_t kDoubleClickMs = 500;
constexpr int kDoubleClickRadius = 32;

desktop::ClickClock& clicks() { return desktop::backend().clicks; }

}  // namespace

namespace desktop {

void timeClicksByDisplay() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && std::strcmp(driver, "x11") == 0) {
        clicks().enabled = true;
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
}

void noteRawEvent(const SDL_Event& event) {
    const SDL_SysWMmsg* message = event.syswm.msg;
    if (!clicks().enabled || message == nullptr || message->subsystem != SDL_SYSWM_X11) {
        return;
    }
    const XEvent& raw = message->msg.x11.event;
    if (raw.type == ButtonPress && raw.xbutton.button == Button1) {
        ClickClock& c = clicks();
        c.stamped = true;
        c.time = static_cast<uint32_t>(raw.xbutton.time);
        c.x = raw.xbutton.x_root;
        c.y = raw.xbutton.y_root;
    }
}

bool isDoubleClick(const SDL_MouseButtonEvent& press) {
    ClickClock& c = clicks();
    if (!c.stamped) {
        return press.clicks % 2 == 0;  // SDL's count where no stamp comes
    }
    c.stamped = false;
    // A press that ends a double click starts the next pair, as on Windows.
    const bool twice = c.counted && !c.lastDouble && c.time - c.lastTime <= kDoubleClickMs &&
                       std::abs(c.x - c.lastX) <= kDoubleClickRadius && std::abs(c.y - c.lastY) <= kDoubleClickRadius;
    c.counted = true;
    c.lastTime = c.time;
    c.lastX = c.x;
    c.lastY = c.y;
    c.lastDouble = twice;
    return twice;
}

}  // namespace desktop
