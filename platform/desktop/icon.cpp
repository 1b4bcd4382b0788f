// The window icon, made from the program's 32x32 icon (resource 101).
#include <SDL.h>

#include "platform/desktop/icon.h"
#include "tools/lumenwick_icon.h"

namespace desktop {

namespace {
constexpr int kIconResource = 101;
}

// Each successful call allocates a new surface, which the caller owns and frees with
// SDL_FreeSurface; a failed allocation also gives null.
SDL_Surface* createIconSurface(int resource) {
    if (resource != kIconResource) {
        return nullptr;
    }
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, kLumenwickIconSize, kLumenwickIconSize, 32, SDL_PIXELFORMAT_ARGB8888);
    if (surface == nullptr) {
        return nullptr;
    }
    for (int y = 0; y < kLumenwickIconSize; ++y) {
        // Pitch counts bytes and may include row padding, so it is added before the cast to
        // Uint32; the table has no padding: at side 32, x 3, y 2 is entry 67.
        auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) + y * surface->pitch);
        for (int x = 0; x < kLumenwickIconSize; ++x) {
            row[x] = kLumenwickIcon[y * kLumenwickIconSize + x];
        }
    }
    return surface;
}

}  // namespace desktop
