// The window icon (icon.cpp).
#pragma once

#include <SDL.h>

namespace desktop {

// The window icon of a class's icon resource, or null when there is none.
SDL_Surface* createIconSurface(int resource);

}  // namespace desktop
