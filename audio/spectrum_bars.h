// The analyser: the newest 2048 samples of the history become 32 bars with
// fall-off, drawn into the red byte of the mask.
#pragma once

#include <cstdint>

class DibImage;

inline constexpr int kBandCount = 32;
inline constexpr int kTransformSize = 2048;

struct SpectrumBars {
    double sineTable[4096];
    double transformBuffer[kTransformSize];
    int32_t workArea[66];
    double table[2560];
    int32_t levels[kBandCount];
    // What the last update drew, so that the next one stores only the rows
    // whose bars moved: the mask block it drew into (null: none yet) and
    // each band's first lit row there.
    const uint8_t* drawnInto;
    int32_t drawnFirstLit[kBandCount];
};

// Start-up: tables not built, sine table filled, nothing drawn.
void spectrumPrepare(SpectrumBars& bars);
// Start-up, after the sample history exists: every band level 0, and the
// next update draws the whole mask afresh.
void spectrumResetLevels(SpectrumBars& bars);

// One analysis of `history` (8192 samples, newest last) into `mask`. The
// mask is taken to hold what the last update drew into the same block;
// anything else that writes it must reset the levels first. Returns how
// many bars moved, kBandCount when the whole mask was drawn.
int spectrumUpdate(SpectrumBars& bars, const int16_t* history, DibImage& mask);

// The steps of one update, for the update itself and its tests.
// A band's peak magnitude (finite, >= 0) as a bar height 0..240 before fall-off.
int32_t spectrumLevel(double peak);
// The height shown after an update that computed `fresh` over `old`.
int32_t spectrumFallOff(int32_t old, int32_t fresh);
// Rewrites the red byte of every bar column of `mask` over all rows to show
// `levels` (kBandCount heights, 0..240).
void spectrumDrawBars(DibImage& mask, const int32_t* levels);
