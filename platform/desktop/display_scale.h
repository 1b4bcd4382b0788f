// The desktop's scale (display_scale.cpp).
#pragma once

#include <SDL.h>

namespace desktop {

// How much larger than on a 96-dpi screen a window is to be first made:
// 1 where the window system scales by itself.
double desktopScale(SDL_Window* window);

}  // namespace desktop
