// The unnormalised type-II discrete sine transform, in place, with its
// twiddle and cosine tables built on first use in caller-owned storage.
#pragma once

#include <cstdint>

// n: a power of two, 2..2048 for the analyser's storage; direction: -1.
// workArea[0] = 0 before the first call makes it build its tables.
void sineTransform(int32_t n, int32_t direction, double* data, int32_t* workArea, double* table);
