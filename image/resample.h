// Projective resampling with bilinear sampling, and the scale built on it.
#pragma once

#include <cstdint>

class DibImage;

// Row-major 3x3, destination (x, y, 1) to homogeneous source coordinates.
struct WarpMatrix {
    double m[9];
};

// Blends the 2x2 neighbourhood a b / c d (3 bytes each) into `out`.
void blendBilinear(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, double fx,
                   double fy, uint8_t* out);

void warpImage(const DibImage& source, DibImage& destination, const WarpMatrix& matrix);

void resizeImage(const DibImage& source, DibImage& destination, int32_t width, int32_t height);
