// The arithmetic by which resizeImage maps a picture pixel to the source
// pixels it blends, shared by the resize and by resizeSamples, so that the
// rows and columns a backend is told to fill are the ones the resize reads.
#pragma once

#include <cmath>
#include <cstdint>

namespace image_detail {

// The source pixels per picture pixel along one side, the scale matrix's
// m0 (width) or m4 (height).
inline double resizeFactor(int32_t sourceSize, int32_t size) { return static_cast<double>(sourceSize) / size; }

// floor(s) as an index when the 2x2 neighbourhood at it lies inside
// [0, size); NaN, infinities and out-of-range values fail the comparison
// before any conversion to an integer.
inline bool neighbourhoodIndex(double s, int32_t size, int32_t& index, double& fraction) {
    const double f = std::floor(s);
    if (!(f >= 0.0 && f < static_cast<double>(size) - 1.0)) {
        return false;
    }
    index = static_cast<int32_t>(f);
    fraction = s - f;
    return true;
}

}  // namespace image_detail
