// The desktop's scale, for the first size of a window. Windows enlarges a
// program that declares no DPI awareness by itself, and Wayland compositors
// scale a window that asks for no high-density buffer; X11 leaves it to the
// program, which learns the scale from GDK_SCALE, the desktops' own switch,
// or else from the Xft.dpi resource that desktops set for the screen.
#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdlib>
#include <cstring>

#include "platform/desktop/display_scale.h"

namespace {

constexpr double kBaseDpi = 96.0;
constexpr double kLargestScale = 8.0;

// A whole number, and nothing after it.
bool readInteger(const char* text, long& value) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0';
}

// The value of "Xft.dpi:" at the start of a line of the resource string.
bool readXftDpi(const char* resources, double& dpi) {
    static const char kKey[] = "Xft.dpi:";
    for (const char* line = resources; line != nullptr && *line != '\0';) {
        const char* next = std::strchr(line, '\n');
        if (std::strncmp(line, kKey, sizeof kKey - 1) == 0) {
            char* end = nullptr;
            dpi = std::strtod(line + sizeof kKey - 1, &end);
            return end != line + sizeof kKey - 1;
        }
        line = next != nullptr ? next + 1 : nullptr;
    }
    return false;
}

}  // namespace

namespace desktop {

double desktopScale(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        return 1.0;
    }
    double scale = 1.0;
    long whole = 0;
    double dpi = 0.0;
    if (readInteger(std::getenv("GDK_SCALE"), whole)) {
        scale = static_cast<double>(whole);
    } else if (readXftDpi(XResourceManagerString(info.info.x11.display), dpi)) {
        scale = dpi / kBaseDpi;
    }
    // A screen of less than 96 dpi keeps the picture's own size; nonsense
    // stays within reach of a real screen.
    if (!(scale >= 1.0)) {
        return 1.0;
    }
    return scale < kLargestScale ? scale : kLargestScale;
}

}  // namespace desktop
