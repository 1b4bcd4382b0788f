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

namespace {

// SDL's own defaults for a mouse, which the count stood on until now.
constexpr uint32_t kDoubleClickMs = 500;
constexpr int kDoubleClickRadius = 32;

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

ClickClock& clock() {
    static ClickClock c;
    return c;
}

}  // namespace

namespace desktop {

void timeClicksByDisplay() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && std::strcmp(driver, "x11") == 0) {
        clock().enabled = true;
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
}

void noteRawEvent(const SDL_Event& event) {
    const SDL_SysWMmsg* message = event.syswm.msg;
    if (!clock().enabled || message == nullptr || message->subsystem != SDL_SYSWM_X11) {
        return;
    }
    const XEvent& raw = message->msg.x11.event;
    if (raw.type == ButtonPress && raw.xbutton.button == Button1) {
        ClickClock& c = clock();
        c.stamped = true;
        c.time = static_cast<uint32_t>(raw.xbutton.time);
        c.x = raw.xbutton.x_root;
        c.y = raw.xbutton.y_root;
    }
}

bool isDoubleClick(const SDL_MouseButtonEvent& press) {
    ClickClock& c = clock();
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
