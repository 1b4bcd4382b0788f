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
};

extern SpectrumBars spectrumBars;

// Start-up: tables not built, sine table filled.
void spectrumPrepare(SpectrumBars& bars);
// Start-up, after the sample history exists: every band level 0.
void spectrumResetLevels(SpectrumBars& bars);

// One analysis of `history` (8192 samples, newest last) into `mask`.
void spectrumUpdate(SpectrumBars& bars, const int16_t* history, DibImage& mask);
// The same on the globals: spectrumBars, sampleHistory, maskImage.
void spectrumUpdate();

// The steps of one update, for the update itself and its tests.
// A band's peak magnitude (finite, >= 0) as a bar height 0..240 before fall-off.
int32_t spectrumLevel(double peak);
// The height shown after an update that computed `fresh` over `old`.
int32_t spectrumFallOff(int32_t old, int32_t fresh);
// Rewrites the red byte of every bar column of `mask` over all rows to show
// `levels` (kBandCount heights, 0..240).
void spectrumDrawBars(DibImage& mask, const int32_t* levels);
