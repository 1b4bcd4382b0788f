#include "image/resize_samples.h"

#include "image/resize_mapping.h"

namespace {

// The pixels along one side: each picture pixel's left (top) source pixel,
// and its right (lower) neighbour unless the fraction is exactly 0. With a
// zero fraction the blend does not depend on the neighbour: its term is a
// finite value times 0, a zero, and a zero added to the rest leaves it as it
// was (up to the sign of a zero result, which the byte clamp maps to 0 alike).
void sideSamples(int32_t sourceSize, int32_t size, std::vector<int32_t>& out) {
    out.clear();
    const double factor = image_detail::resizeFactor(sourceSize, size);
    // The indices rise with the picture pixel, so a new one is never below
    // the last one taken.
    auto take = [&out](int32_t index) {
        if (out.empty() || out.back() < index) {
            out.push_back(index);
        }
    };
    for (int32_t d = 0; d < size; ++d) {
        int32_t index = 0;
        double fraction = 0.0;
        if (!image_detail::neighbourhoodIndex(factor * d, sourceSize, index, fraction)) {
            continue;
        }
        take(index);
        if (fraction != 0.0) {
            take(index + 1);
        }
    }
}

void everyIndex(int32_t size, std::vector<int32_t>& out) {
    out.resize(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; ++i) {
        out[static_cast<size_t>(i)] = i;
    }
}

}  // namespace

int resizeSamples(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height, ResizeSamples& samples) {
    samples.columns.clear();
    samples.rows.clear();
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) {
        return -1;
    }
    if (sourceWidth == width && sourceHeight == height) {
        everyIndex(sourceWidth, samples.columns);
        everyIndex(sourceHeight, samples.rows);
        return 0;
    }
    sideSamples(sourceWidth, width, samples.columns);
    sideSamples(sourceHeight, height, samples.rows);
    return 0;
}
