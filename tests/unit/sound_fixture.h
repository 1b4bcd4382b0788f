// Shared set-up of the sound-input tests: a fresh process, a window whose
// procedure hands WM_AUDIOBLOCK to the handler, the analyser and the mask
// ready, and a sample history.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/sound_input.h"

class SoundTest : public ::testing::Test {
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
    // Lines of the log with exactly this text.
    static int countLinesEqualTo(const std::string& line);
    // Every band level after `analyses` updates of silence from `start`.
    static int32_t levelAfterSilentAnalyses(int32_t start, int analyses);
    void setAllLevels(int32_t level);
    int32_t level(int band) const;

    port::Window window = nullptr;
};
