// Which source pixels resizeImage reads to make its picture, so that a
// camera backend fills only those of a frame: the output is the same
// whatever the other pixels hold.
#pragma once

#include <cstdint>
#include <vector>

struct ResizeSamples {
    // Ascending and distinct: source columns, and source rows counted from
    // the top as DibImage::row counts them. Every pixel at a listed row and
    // a listed column is read; no other pixel changes the picture.
    std::vector<int32_t> columns;
    std::vector<int32_t> rows;
};

// The samples of resizeImage from a sourceWidth x sourceHeight image to
// width x height: every row and column when the sizes are equal (the image
// is copied whole), none when either size is not positive. 0, or -1 for no
// sizes to sample.
int resizeSamples(int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height, ResizeSamples& samples);
