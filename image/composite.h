// Masked grey-scale compositing, and the byte conversion it shares with
// resampling.
#pragma once

#include <cstdint>

class DibImage;

// Above 255 gives 255; below 0 or NaN gives 0; otherwise truncation.
uint8_t clampByte(double value);

// Grey of `source` where the mask's red byte is lit, black elsewhere.
void compositeMaskedGrey(const DibImage& source, const DibImage& mask, DibImage& output);
