// The size of one stored row of a 24-bit picture.
#pragma once

#include <cstdint>

// Bytes per stored row: 3 x width rounded up to 4.
constexpr int64_t rowStride(int64_t width) { return 3 * width + (width % 4); }
