#include "image/composite.h"

#include <algorithm>

#include "image/dib_image.h"

namespace {

// The weighted products of every byte value, each the very double that
// weight x value rounds to, so looking them up gives the same sums.
struct GreyWeights {
    double red[256];
    double green[256];
    double blue[256];

    GreyWeights() {
        for (int v = 0; v < 256; ++v) {
            red[v] = 0.3 * v;
            green[v] = 0.59 * v;
            blue[v] = 0.11 * v;
        }
    }
};

const GreyWeights& greyWeights() {
    static const GreyWeights weights;
    return weights;
}

}  // namespace

void compositeMaskedGrey(const DibImage& source, const DibImage& mask, DibImage& output) {
    if (!source.hasRows() || !mask.hasRows() || !output.hasRows()) {
        return;
    }
    // The frame path always passes three images of one shape; a smaller mask
    // or output narrows the pass instead of being overrun.
    const int32_t width = std::min({source.width(), mask.width(), output.width()});
    const int32_t height = std::min({source.height(), mask.height(), output.height()});
    if (width <= 0 || height <= 0) {
        return;
    }
    const GreyWeights& w = greyWeights();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = source.row(y);
        const uint8_t* lit = mask.row(y);
        uint8_t* out = output.row(y);
        for (int32_t x = 0; x < width; ++x) {
            const int32_t i = 3 * x;
            uint8_t grey = 0;
            if (lit[i + 2] != 0) {
                double t = w.blue[src[i]];
                t = w.green[src[i + 1]] + t;
                double v = w.red[src[i + 2]] + t;
                v = v + 0.499;
                grey = clampByte(v);
            }
            out[i + 2] = grey;
            out[i + 1] = grey;
            out[i] = grey;
        }
    }
}
