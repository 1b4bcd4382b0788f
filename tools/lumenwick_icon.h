// The program's icon as pixels, for platforms that set a window icon from
// memory. Made at build time from tools/icon.txt.
#pragma once

#include <cstdint>

inline constexpr int kLumenwickIconSize = 32;

// 0xAARRGGBB, top row first; alpha is 0 where the icon is transparent.
extern const uint32_t kLumenwickIcon[kLumenwickIconSize * kLumenwickIconSize];
