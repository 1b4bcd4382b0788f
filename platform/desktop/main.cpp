// The lumenwick program on a Linux desktop: bring SDL up, then run the core.
#include <SDL.h>

#include <cstdio>

#include "app/app.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    // Ctrl-C closes the window the ordinary way, through the core's shutdown.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) {
        // Nothing to show without a display; the program always exits 0.
        std::fprintf(stderr, "lumenwick: no display to open a window on (%s)\n", SDL_GetError());
        return 0;
    }
    const int exitCode = appMain();
    SDL_Quit();
    return exitCode;
}
