// The rule by which a backend picks the mode it asks a camera for, over a
// plain list of the modes the camera offers, so that every backend applies
// the same one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace camera {

// A mode a camera offers, with every field a single value.
struct CameraMode {
    bool compressed = false;
    std::string format;  // the backend's name or fourcc of the format; "" when it names none
    int width = 0;
    int height = 0;
    int rateNumerator = 0;  // 0/1: the camera names no rate
    int rateDenominator = 1;
    size_t order = 0;  // the camera's own order
};

// The index in `modes` of the one this program wants, or modes.size() when
// the list is empty:
// - the smallest mode of at least 320x240 that runs at 25 fps or more,
//   raw before compressed at the same size, then the lower rate;
// - else, of the modes of at least 320x240, the fastest, then the smallest;
// - else the largest mode, then the fastest.
// Ties keep the camera's own order (`order`).
size_t chooseMode(const std::vector<CameraMode>& modes);

}  // namespace camera
