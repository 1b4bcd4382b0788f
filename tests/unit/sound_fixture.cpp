/*
 * Builds the surroundings a sound test runs in and takes them down again: a fake port, a window, a
 * mask, bar levels and a sample history. Messages taken by pumpMessages reach testWindowProc,
 * which finds the current test through the shared running pointer and calls handBlock, so blocks
 * are handled on the thread that pumps. Recording tests call startRecording first; table tests
 * call restartSound at the top of each case.
 */
#include "tests/unit/sound_fixture.h"

#include "audio/spectrum_bars.h"
#include "image/picture_size.h"
#include "tests/fake/fake_drawing.h"
#include "tests/fake/fake_log.h"
#include "tests/fake/fake_wave_in.h"
#include "tests/fake/fake_window_system.h"
#include "tests/support/fresh_process.h"

namespace {

// The test whose window is up: a window procedure has no context of its own.
SoundTest* running = nullptr;

intptr_t testWindowProc(port::Window window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (message == WM_AUDIOBLOCK && running != nullptr) {
        running->handBlock(reinterpret_cast<port::WaveHeader*>(lParam));
        return 0;
    }
    return port::defaultWindowProc(window, message, wParam, lParam);
}

}  // namespace

// A failed ASSERT here skips the test body, but TearDown still runs, so it has to cope with
// members that were never set up.
void SoundTest::SetUp() {
    freshProcess();
    running = this;
    port::WindowClass windowClass;
    windowClass.procedure = testWindowProc;
    windowClass.className = "SoundTest";
    ASSERT_EQ(port::registerWindowClass(windowClass), 0);
    window = port::createWindow("SoundTest", "SoundTest", WS_OVERLAPPEDWINDOW, 0, 0, 336, 279);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(mask.create(kPictureWidth, kPictureHeight), 0);
    mask.clear();
    spectrumPrepare(*bars);
    spectrumResetLevels(*bars);
    ASSERT_EQ(sampleHistoryAllocate(history), 0);
    fake::clearCalls();
}

void SoundTest::TearDown() {
    sound::stop(input);
    sampleHistoryFree(history);
    mask.reset();
    running = nullptr;
    EXPECT_EQ(fake::soundFaults(), 0) << fake::lastSoundFault();
    EXPECT_EQ(fake::drawingFaults(), 0) << fake::lastDrawingFault();
}

void SoundTest::restartSound() {
    // Stopping comes first because it posts the queued buffers back as messages; draining before
    // it would leave those for the next case.
    sound::stop(input);
    port::Message message;
    while (port::peekMessage(message, nullptr, 0, 0, PM_REMOVE) != 0) {
    }
    sound::reset(input);
    EXPECT_EQ(fake::soundFaults(), 0) << fake::lastSoundFault();
    fake::resetWaveIn();
    fake::clearCalls();
}

void SoundTest::startRecording() {
    ASSERT_EQ(sound::open(input, window), 1);
    sound::start(input);
    ASSERT_EQ(input.open, 1);
    // The buffers keep what the test writes into them.
    fake::setSampleSource([](int16_t*, int, int) {});
    // Drops the open and start calls, so that a test can compare the log with just the calls it
    // causes.
    fake::clearCalls();
}

int SoundTest::handBlock(port::WaveHeader* header) {
    return sound::onBlock(input, sound::Analysis{history, *bars, mask}, window, header);
}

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

int32_t SoundTest::levelAfterSilentAnalyses(int32_t start, int analyses) {
    int32_t value = start;
    // Goes through the program's own fall-off and silence level, so the expected value follows any
    // change to them; zero analyses give start back.
    for (int i = 0; i < analyses; ++i) value = spectrumFallOff(value, spectrumLevel(0.0));
    return value;
}

void SoundTest::setAllLevels(int32_t value) {
    for (int32_t& band : bars->levels) band = value;
}

int32_t SoundTest::level(int band) const { return bars->levels[band]; }
