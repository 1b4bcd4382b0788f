// The one picture size of the whole program: the working images, the first
// client area, the canvas arithmetic and the bar geometry.
#pragma once

#include <cstdint>

inline constexpr int32_t kPictureWidth = 320;
inline constexpr int32_t kPictureHeight = 240;
