/*
 * Draws the shared sample history's spectrum into the mask.
 */
#include "app/app.h"
#include "app/globals.h"
#include "audio/sound_input.h"
#include "audio/spectrum_bars.h"

void spectrumUpdate() {
    if (sampleHistory == nullptr) return;
    // Zero means no bar moved, leaving the mask unchanged.
    if (spectrumUpdate(spectrumBars, sampleHistory, maskImage) != 0) maskChanged();
}
