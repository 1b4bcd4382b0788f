// Double clicks (click_time.cpp): on X two presses are one double click by
// the times the display server gave them, not by when the program read them.
#pragma once

#include <SDL.h>

namespace desktop {

// Once the display is up.
void timeClicksByDisplay();
// For every SDL_SYSWMEVENT.
void noteRawEvent(const SDL_Event& event);
// For every left-button press, in the order SDL reports them.
bool isDoubleClick(const SDL_MouseButtonEvent& press);

}  // namespace desktop
