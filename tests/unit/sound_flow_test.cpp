// The whole run with a scripted camera and scripted sound: start-up, sound
// blocks completed on the service's thread, frame ticks, Esc, and the
// teardown of the capture graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "audio/sound_input.h"
#include "audio/spectrum_bars.h"
#include "image/picture_size.h"
#include "tests/fake/fake_log.h"
#include "tests/fake/fake_message_box.h"
#include "tests/fake/fake_video_devices.h"
#include "tests/fake/fake_wave_in.h"
#include "tests/fake/fake_window_system.h"
#include "tests/support/test_tone.h"
#include "tests/unit/app_fixture.h"

namespace {

int analysesOfSilenceFrom(int32_t start, int32_t now) {
    int count = 0;
    for (int32_t level = start; level > now && count < 100; ++count) level = spectrumFallOff(level, spectrumLevel(0.0));
    return count;
}

TEST(SoundFlow, ToneAndCameraFromStartUpToShutdown) {
    freshProcess();
    fake::Camera camera;
    camera.name = "Desk camera";
    fake::addCamera(camera);
    fake::setLatestFrame(0, std::vector<uint8_t>(camera.format.biSizeImage, 200));
    fake::queueMessageBoxAnswer(IDYES);
    fake::deliverCallbacksOnOtherThread(true);
    fake::setSampleSource(continuousTone(20000, 1500));

    std::function<void()> silentBlock;
    int silentBlocks = 0;
    int32_t levelsBeforeSilence = 0;
    int32_t levelsAfterSilence = 0;
    // Three blocks pile up before the window thread gets to them; then a
    // tick; then three blocks of silence, one at a time; then Esc.
    fake::queueAction([&] {
        ASSERT_EQ(fake::completeBuffers(3), 3);
        fake::queueMessage(WM_TIMER, 1);
        fake::queueAction([&] {
            for (int32_t band : app.spectrumBars.levels) levelsBeforeSilence = std::max(levelsBeforeSilence, band);
            fake::setSampleSource([](int16_t* samples, int count, int) { std::fill_n(samples, count, 0); });
            fake::queueAction(silentBlock);
        });
    });
    // Eight silent buffers, each handled before the next completes, so that
    // at the end the whole history is silent.
    silentBlock = [&] {
        ASSERT_EQ(fake::completeBuffers(1), 1);
        if (++silentBlocks < kSoundBuffers) {
            fake::queueAction(silentBlock);
            return;
        }
        fake::queueAction([&] {
            for (int32_t band : app.spectrumBars.levels) levelsAfterSilence = std::max(levelsAfterSilence, band);
            fake::queueMessage(WM_KEYDOWN, VK_ESCAPE);
        });
    };

    EXPECT_EQ(appMain(), 0);

    // One analysis per dispatched block: the first three make one.
    EXPECT_GT(levelsBeforeSilence, 0);
    EXPECT_EQ(fake::countCalls("peekMessage", {}, "WM_AUDIOBLOCK"), 2);
    // Each silent block is handled on its own, and brings the bars down by
    // at most one fall-off.
    EXPECT_EQ(fake::countCalls("peekMessage", {}, "none"), 1 + kSoundBuffers);
    EXPECT_LT(levelsAfterSilence, levelsBeforeSilence);
    EXPECT_LE(analysesOfSilenceFrom(levelsBeforeSilence, levelsAfterSilence), kSoundBuffers);

    // The tick showed the camera exactly where the bars were lit.
    int lit = 0;
    for (int32_t y = 0; y < kPictureHeight; ++y) {
        for (int32_t x = 0; x < kPictureWidth; ++x) {
            const uint8_t* out = app.outputImage.row(y) + 3 * x;
            lit += out[0] != 0 ? 1 : 0;
            EXPECT_EQ(out[0] != 0, out[0] == out[1] && out[1] == out[2] && out[0] != 0);
        }
    }
    EXPECT_GT(lit, 0);

    // Shutdown closed sound input and freed the history.
    EXPECT_FALSE(fake::waveInOpened());
    EXPECT_EQ(app.audioInput.block, nullptr);
    EXPECT_EQ(app.sampleHistory, nullptr);
    EXPECT_EQ(fake::soundFaults(), 0) << fake::lastSoundFault();

    // The teardown after the entry point gives the camera back.
    app.captureGraph.close();
    EXPECT_EQ(fake::liveVideoObjects(), 0);
    EXPECT_EQ(fake::videoInitializeBalance(), 0);
    EXPECT_EQ(fake::videoFaults(), 0) << fake::lastVideoFault();
}

}  // namespace
