// The lumenwick program on a Linux desktop: bring SDL up, then run the core.
#include <SDL.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "platform/desktop/message_box.h"
#include "platform/desktop/options.h"
#include "platform/desktop/termination.h"

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// The displays SDL was pointed at, as the user set them: what the one line
// about a display that cannot be opened names.
std::string displaysTried() {
    std::string tried;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        if (!isSet(name)) continue;
        tried += tried.empty() ? "" : ", ";
        tried += std::string(name) + "=" + std::getenv(name);
    }
    return tried;
}

// Before any library or global of the program is initialised (one global
// initialises GStreamer, which starts threads and, with a fresh plugin
// registry, takes a second): termination signals are the watcher's from the
// moment the loader hands over.
void watchFromExec(int, char**, char**) { desktop::watchTermination(); }
[[gnu::section(".preinit_array"), gnu::used]] void (*const watchFirst)(int, char**, char**) = watchFromExec;

// After the C library has taken the environment (which it does after the
// function above) and before the program's globals.
// Numbers stay in the C form: the settings the program reads (Xft.dpi) are
// written in it.
[[gnu::constructor(101)]] void localeFromEnvironment() {
    desktop::takeLocaleFromEnvironment();
    std::setlocale(LC_NUMERIC, "C");
}

}  // namespace

int main(int argc, char** argv) {
    const int answered = desktop::answerOptions(argc, argv);
    if (answered >= 0) return answered;
    // Nothing to show without a display: a failure, so that a launcher or a
    // script can tell. Left to itself SDL would fall back to an off-screen
    // driver, where neither a window nor a message box can be seen.
    if (!isSet("SDL_VIDEODRIVER")) {
        const bool x11 = isSet("DISPLAY");
        const bool wayland = isSet("WAYLAND_DISPLAY");
        if (!x11 && !wayland) {
            std::fprintf(stderr, "lumenwick: no display to show a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
            return 1;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, x11 && wayland ? "x11,wayland" : x11 ? "x11" : "wayland");
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) {
        std::fprintf(stderr, "lumenwick: cannot open the display (%s): %s\n", displaysTried().c_str(), SDL_GetError());
        return 1;
    }
    // The picture is drawn by the program itself. On X11 the window's own
    // pixel buffer (XShm) is cheaper than a GL texture on a software
    // rasteriser; Wayland has no such buffer, and there SDL's texture behind
    // the window surface is the only way to the screen.
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool onX11 = driver != nullptr && std::strcmp(driver, "x11") == 0;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, onX11 ? "0" : "1");
    if (onX11) {
        desktop::endOnLostDisplay();
    }
    const int exitCode = appMain();
    SDL_Quit();
    return exitCode;
}
