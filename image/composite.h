// Masked grey-scale compositing.
#pragma once

#include <cstdint>

class DibImage;

// Grey of `source` where the mask's red byte is lit, black elsewhere. Only
// the area that source, mask and output all have is covered; an image
// without rows makes the pass do nothing.
void compositeMaskedGrey(const DibImage& source, const DibImage& mask, DibImage& output);
