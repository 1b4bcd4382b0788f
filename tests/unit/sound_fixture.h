// Shared set-up of the sound-input tests: a fresh fake port, a sound input,
// an analyser, a mask and a sample history of the test's own, and a window
// whose procedure hands WM_AUDIOBLOCK to the sound input's block handler.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/sound_input.h"
#include "audio/spectrum_bars.h"
#include "image/dib_image.h"

class SoundTest : public ::testing::Test {
public:
    // One WM_AUDIOBLOCK for `header`, handled as the window procedure does.
    int handBlock(port::WaveHeader* header);

protected:
    void SetUp() override;
    void TearDown() override;

    // Back to a fresh, closed sound input between the cases of a table;
    // messages left by the last case are discarded.
    void restartSound();
    // open + start, with the fake's buffers left as the test writes them.
    void startRecording();
    // Takes every queued message and hands each to the window procedure.
    int pumpMessages();

    // The wave-in calls since the last clearCalls, e.g. "waveInStart -> 0".
    static std::vector<std::string> waveInCalls();
    // Every band level after `analyses` updates of silence from `start`.
    static int32_t levelAfterSilentAnalyses(int32_t start, int analyses);
    void setAllLevels(int32_t level);
    int32_t level(int band) const;

    port::Window window = nullptr;
    AudioInput input;
    std::unique_ptr<SpectrumBars> bars = std::make_unique<SpectrumBars>();
    DibImage mask;
    int16_t* history = nullptr;
};
