// The event loop's wait on an X display (event_wait.cpp).
#pragma once

#include <SDL.h>

namespace desktop {

// Decides once, for the main window: whether the display is X and the wait
// below can be used; otherwise the loop keeps to SDL's own wait.
bool waitsOnDisplay(SDL_Window* window);
// Sleeps until the connection has something, another thread pushes an SDL
// event, or timeoutMs passes (-1: no limit), then reads the connection into
// SDL's queue if there is anything to read. -1: the wait itself failed.
int waitOnDisplay(int timeoutMs);

}  // namespace desktop
