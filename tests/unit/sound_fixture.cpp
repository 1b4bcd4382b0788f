/*
 * Builds the surroundings the sound tests share and takes them down again. SetUp creates a window
 * whose procedure forwards audio blocks to onAudioBlock, so a test can reach the handler by
 * dispatching messages. The helpers act on the global `app` and on the fakes' shared log, which is
 * why both are put back to a known state between table cases.
 */
#include "tests/unit/sound_fixture.h"

#include "app/app.h"
#include "app/app_state.h"
#include "audio/spectrum_bars.h"
#include "tests/fake/fake_drawing.h"
#include "tests/fake/fake_log.h"
#include "tests/fake/fake_wave_in.h"
#include "tests/fake/fake_window_system.h"
#include "tests/support/fresh_process.h"

namespace {

intptr_t testWindowProc(port::Window window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    // The message carries the header's address in lParam.
    if (message == WM_AUDIOBLOCK) return onAudioBlock(window, reinterpret_cast<port::WaveHeader*>(lParam));
    return port::defaultWindowProc(window, message, wParam, lParam);
}

}  // namespace

void SoundTest::SetUp() {
    freshProcess();
    port::WindowClass windowClass;
    windowClass.procedure = testWindowProc;
    windowClass.className = "SoundTest";
    ASSERT_EQ(port::registerWindowClass(windowClass), 0);
    window = port::createWindow("SoundTest", "SoundTest", WS_OVERLAPPEDWINDOW, 0, 0, 336, 279);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(app.maskImage.create(kPictureWidth, kPictureHeight), 0);
    app.maskImage.clear();
    spectrumPrepare(app.spectrumBars);
    spectrumResetLevels(app.spectrumBars);
    ASSERT_EQ(sampleHistoryAllocate(app.sampleHistory), 0);
    // Cleared last, so that the calls made by the set-up do not show in a test's log.
    fake::clearCalls();
}

void SoundTest::TearDown() {
    soundInputStop();
    sampleHistoryFree(app.sampleHistory);
    app.maskImage.reset();
    // Faults are read after the clean-up, so those caused by stopping or releasing count as well.
    EXPECT_EQ(fake::soundFaults(), 0) << fake::lastSoundFault();
    EXPECT_EQ(fake::drawingFaults(), 0) << fake::lastDrawingFault();
}

void SoundTest::restartSound() {
    soundInputStop();
    port::Message message;
    // Runs after the stop, because stopping posts a message for each buffer still queued. They are
    // dropped without dispatch, so the handler does not see them.
    while (port::peekMessage(message, nullptr, 0, 0, PM_REMOVE) != 0) {
    }
    soundInputReset(app.audioInput);
    EXPECT_EQ(fake::soundFaults(), 0) << fake::lastSoundFault();
    fake::resetWaveIn();
    fake::clearCalls();
}

void SoundTest::startRecording() {
    ASSERT_EQ(soundInputOpen(window), 1);
    soundInputStart();
    ASSERT_EQ(app.audioInput.open, 1);
    // The buffers keep what the test writes into them.
    fake::setSampleSource([](int16_t*, int, int) {});
    fake::clearCalls();
}

// The count covers messages dispatched here. Blocks that the handler drains during a dispatch are
// not included.
int SoundTest::pumpMessages() {
    int handled = 0;
    port::Message message;
    while (port::peekMessage(message, nullptr, 0, 0, PM_REMOVE) != 0) {
        port::dispatchMessage(message);
        ++handled;
    }
    return handled;
}

std::vector<std::string> SoundTest::waveInCalls() { return fake::callsStartingWith("waveIn"); }

int SoundTest::countLinesEqualTo(const std::string& line) {
    int count = 0;
    for (const std::string& call : fake::calls()) count += call == line ? 1 : 0;
    return count;
}

// Uses the analyser's own functions, so expected levels follow its tuning: one analysis from 100
// gives spectrumFallOff(100, spectrumLevel(0.0)).
int32_t SoundTest::levelAfterSilentAnalyses(int32_t start, int analyses) {
    int32_t value = start;
    for (int i = 0; i < analyses; ++i) value = spectrumFallOff(value, spectrumLevel(0.0));
    return value;
}

void SoundTest::setAllLevels(int32_t value) {
    for (int32_t& band : app.spectrumBars.levels) band = value;
}

int32_t SoundTest::level(int band) const { return app.spectrumBars.levels[band]; }
