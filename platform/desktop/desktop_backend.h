// What the window-system and drawing files of the desktop backend share.
// Everything here runs on the main thread, except the posted-message queue,
// which takes its own lock.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "platform/port.h"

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
    // screen may have lost it (exposed, resized, shown again). The core
    // draws on a new canvas for every paint, so the picture is told by its
    // pixels' hash.
    struct Shown {
        bool current = false;
        const SDL_Surface* surface = nullptr;
        int area[8] = {};  // destination x, y, width, height; source x, y, width, height
        int width = 0;     // the source bitmap's size and pixels
        int height = 0;
        uint64_t pixels = 0;
    } shown;
};

// Pixels in blue, green, red order, top row first, rows not padded.
struct port::BitmapTag {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    port::DcTag* selectedInto = nullptr;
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

// Nearest-neighbour stretch of source [sx, sx + sw) x [sy, sy + sh) onto the
// surface rectangle at (x, y), clipped to both (drawing.cpp; the drawing
// tests and the paint benchmark call it without a window).
void stretchOntoSurface(SDL_Surface& surface, int x, int y, int width, int height, const port::BitmapTag& source,
                        int sx, int sy, int sw, int sh);

}  // namespace desktop
