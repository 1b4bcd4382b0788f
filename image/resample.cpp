#include "image/resample.h"

#include <cmath>

#include "image/composite.h"
#include "image/dib_image.h"

namespace {

// Column tables of the scale path live on the stack; wider destinations
// take the general path, which gives the same bits.
constexpr int32_t kScaleTableWidth = 2048;

// floor(s) as an index when the 2x2 neighbourhood at it lies inside
// [0, size); NaN, infinities and out-of-range values fail the comparison
// before any conversion to an integer.
bool neighbourhoodIndex(double s, int32_t size, int32_t& index, double& fraction) {
    const double f = std::floor(s);
    if (!(f >= 0.0 && f < static_cast<double>(size) - 1.0)) {
        return false;
    }
    index = static_cast<int32_t>(f);
    fraction = s - f;
    return true;
}

inline uint8_t blendChannel(int a, int b, int c, int d, double fx, double fy) {
    const int k = a - b - c + d;
    const double v = ((k * fy + (b - a)) * fx + (c - a) * fy) + a;
    return clampByte(v);
}

// With m1 = m2 = m3 = m5 = m6 = m7 = 0 and m8 = 1, w is exactly 1 and
// sx = (m0 x + 0 y + 0) / 1 is exactly m0 x (likewise sy = m4 y), so the
// column mapping can be computed once per column.
bool isScaleMatrix(const WarpMatrix& matrix) {
    const double* m = matrix.m;
    return m[1] == 0.0 && m[2] == 0.0 && m[3] == 0.0 && m[5] == 0.0 && m[6] == 0.0 && m[7] == 0.0 &&
           m[8] == 1.0;
}

void warpScale(const DibImage& source, DibImage& destination, double m0, double m4, int32_t sw, int32_t sh,
               int32_t dw, int32_t dh) {
    int32_t columnIndex[kScaleTableWidth];
    double columnFraction[kScaleTableWidth];
    bool columnUsable[kScaleTableWidth];
    for (int32_t x = 0; x < dw; ++x) {
        columnUsable[x] = neighbourhoodIndex(m0 * x, sw, columnIndex[x], columnFraction[x]);
    }
    for (int32_t y = 0; y < dh; ++y) {
        int32_t iy = 0;
        double fy = 0.0;
        if (!neighbourhoodIndex(m4 * y, sh, iy, fy)) {
            continue;
        }
        const uint8_t* top = source.row(iy);
        const uint8_t* bottom = source.row(iy + 1);
        uint8_t* out = destination.row(y);
        for (int32_t x = 0; x < dw; ++x, out += 3) {
            if (!columnUsable[x]) {
                continue;
            }
            const int32_t i = 3 * columnIndex[x];
            blendBilinear(top + i, top + i + 3, bottom + i, bottom + i + 3, columnFraction[x], fy, out);
        }
    }
}

void warpGeneral(const DibImage& source, DibImage& destination, const WarpMatrix& matrix, int32_t sw, int32_t sh,
                 int32_t dw, int32_t dh) {
    const double* m = matrix.m;
    for (int32_t y = 0; y < dh; ++y) {
        uint8_t* out = destination.row(y);
        for (int32_t x = 0; x < dw; ++x, out += 3) {
            const double w = m[6] * x + m[7] * y + m[8];
            const double sx = (m[0] * x + m[1] * y + m[2]) / w;
            const double sy = (m[3] * x + m[4] * y + m[5]) / w;
            int32_t ix = 0;
            int32_t iy = 0;
            double fx = 0.0;
            double fy = 0.0;
            if (!neighbourhoodIndex(sx, sw, ix, fx) || !neighbourhoodIndex(sy, sh, iy, fy)) {
                continue;
            }
            const uint8_t* top = source.row(iy) + 3 * ix;
            const uint8_t* bottom = source.row(iy + 1) + 3 * ix;
            blendBilinear(top, top + 3, bottom, bottom + 3, fx, fy, out);
        }
    }
}

}  // namespace

void blendBilinear(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, double fx,
                   double fy, uint8_t* out) {
    for (int ch = 0; ch < 3; ++ch) {
        out[ch] = blendChannel(a[ch], b[ch], c[ch], d[ch], fx, fy);
    }
}

void warpImage(const DibImage& source, DibImage& destination, const WarpMatrix& matrix) {
    if (source.imageSize() <= 0 || destination.imageSize() <= 0) {
        return;
    }
    // Shaped but without blocks (a refused header or a failed allocation):
    // there are no rows to read or write.
    if (!source.hasRows() || !destination.hasRows()) {
        return;
    }
    const int32_t sw = source.width();
    const int32_t sh = source.height();
    const int32_t dw = destination.width();
    const int32_t dh = destination.height();
    if (isScaleMatrix(matrix) && dw <= kScaleTableWidth) {
        warpScale(source, destination, matrix.m[0], matrix.m[4], sw, sh, dw, dh);
    } else {
        warpGeneral(source, destination, matrix, sw, sh, dw, dh);
    }
}

void resizeImage(const DibImage& source, DibImage& destination, int32_t width, int32_t height) {
    // A source without rows (refused header, failed allocation) has nothing
    // to give; like an empty one it leaves the destination as it was.
    if (source.imageSize() <= 0 || !source.hasRows()) {
        return;
    }
    // Nothing to produce; the destination stays as it was.
    if (width <= 0 || height <= 0) {
        return;
    }
    if (source.width() == width && source.height() == height) {
        destination.copyFrom(source);
        return;
    }
    if (destination.width() != width || destination.height() != height || destination.imageSize() == 0) {
        destination.create(width, height);
    }
    WarpMatrix matrix{};
    matrix.m[0] = static_cast<double>(source.width()) / width;
    matrix.m[4] = static_cast<double>(source.height()) / height;
    matrix.m[8] = 1.0;
    warpImage(source, destination, matrix);
}
