// What the window-system and drawing halves of the desktop backend share.
// Everything here runs on the main thread, except the posted-message queue,
// which takes its own lock.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "platform/port.h"

// Messages the backend produces itself that the port does not name.
inline constexpr unsigned kWmClose = 0x0010;
inline constexpr unsigned kWmLButtonDown = 0x0201;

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

// Outer frame of a window of `style`, the same numbers the system metrics
// report, so that outer and client sizes convert back and forth exactly.
struct Frame {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
Frame frameForStyle(unsigned style);

// Nearest-neighbour stretch of source [sx, sx + sw) x [sy, sy + sh) onto the
// surface rectangle at (x, y), clipped to both.
void stretchOntoSurface(SDL_Surface& surface, int x, int y, int width, int height, const port::BitmapTag& source,
                        int sx, int sy, int sw, int sh);

// Puts a paint context's pixels on the screen.
void presentWindow(port::WindowTag& window);

// The window icon of a class's icon resource, or null when there is none.
SDL_Surface* createIconSurface(int resource);

// How much larger than on a 96-dpi screen a window is to be first made
// (display_scale.cpp): 1 where the window system scales by itself.
double desktopScale(SDL_Window* window);

// The event loop's wait on an X display (event_wait.cpp). waitsOnDisplay()
// decides once, for the main window: whether the display is X and the
// wait below can be used; otherwise the loop keeps to SDL's own wait.
// waitOnDisplay() sleeps until the connection has something, another
// thread pushes an SDL event, or timeoutMs passes (-1: no limit), then
// reads the connection into SDL's queue if there is anything to read.
// -1: the wait itself failed.
bool waitsOnDisplay(SDL_Window* window);
int waitOnDisplay(int timeoutMs);

// Termination from outside (termination.cpp). watchTermination() runs
// first in main, before any thread is started: SIGTERM, SIGINT and SIGHUP
// then end the program by closing its main window, and take down a box
// that is up. endOnLostDisplay() makes a lost X connection end the program
// with exit code 0.
void watchTermination();
void endOnLostDisplay();
// A termination signal came: no box is to be shown any more.
bool terminating();
// Around a message box, whose process is then taken down on termination.
void boxStarting();
void boxEnded();

}  // namespace desktop
