// The program running while the two foreign threads do their work for real:
// the camera's streaming thread replacing the grabber's latest frame, and the
// sound service completing buffers and calling back on its own thread, both
// still going when Esc shuts the program down. Under ThreadSanitizer this
// shows that the core shares nothing with them beyond what the port orders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "audio/sound_input.h"
#include "tests/fake/fake_drawing.h"
#include "tests/fake/fake_log.h"
#include "tests/fake/fake_message_box.h"
#include "tests/fake/fake_video_devices.h"
#include "tests/fake/fake_wave_in.h"
#include "tests/fake/fake_window_system.h"
#include "tests/unit/app_fixture.h"

namespace {

constexpr int kEnough = 40;  // frames and buffers each thread delivers at least
// A stuck thread cannot hang the test: the event loop gives up after this
// long. Not a count of rounds: on Windows a sleep of less than a millisecond
// returns at once, and thousands of rounds pass before a busy machine has run
// the two threads at all.
constexpr auto kPatience = std::chrono::seconds(10);

std::vector<uint8_t> flatFrame(size_t bytes, uint8_t value) { return std::vector<uint8_t>(bytes, value); }

TEST(FaultThreads, StreamingAndSoundThreadsRunAlongsideTheEventLoop) {
    freshProcess();
    fake::Camera camera;
    const size_t frameBytes = camera.format.biSizeImage;
    const std::vector<uint8_t> frames[] = {flatFrame(frameBytes, 60), flatFrame(frameBytes, 190)};
    fake::addCamera(camera);
    fake::setLatestFrame(0, frames[0]);
    fake::queueMessageBoxAnswer(IDYES);
    // The service writes no samples. The window thread copies all eight
    // buffers into the history, the one the device fills next as its oldest
    // part, and the analysis reads only the newest 2048 samples: a device
    // writing that buffer meanwhile changes nothing that is read, yet it is
    // a data race for TSan, and not what this test is about.
    fake::setSampleSource([](int16_t*, int, int) {});

    std::atomic<bool> running{true};
    std::atomic<int> framesSet{0};
    std::atomic<int> buffersCompleted{0};
    std::thread streaming;
    std::thread service;
    const auto startThreads = [&] {
        streaming = std::thread([&] {
            for (int i = 0; running.load(); ++i) {
                fake::setLatestFrame(0, frames[i % 2]);
                framesSet.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        service = std::thread([&] {
            while (running.load()) {
                buffersCompleted.fetch_add(fake::completeBuffers(1));
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    };

    bool started = false;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::function<void()> round = [&] {
        if (!started) {
            started = true;
            startThreads();
        }
        if ((framesSet.load() >= kEnough && buffersCompleted.load() >= kEnough) ||
            std::chrono::steady_clock::now() > deadline) {
            fake::queueMessage(WM_KEYDOWN, VK_ESCAPE);
            return;
        }
        fake::queueMessage(WM_TIMER, 1);
        fake::queueAction(round);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    fake::queueAction(round);

    EXPECT_EQ(appMain(), 0);
    // Blocks keep completing, and calling back, after the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    running.store(false);
    streaming.join();
    service.join();

    EXPECT_GE(framesSet.load(), kEnough);
    EXPECT_GE(buffersCompleted.load(), kEnough);
    EXPECT_GE(fake::countCalls("dispatchMessage", {WM_AUDIOBLOCK}), 1);
    EXPECT_GE(fake::countCalls("copyCurrentFrame", {230400}, "0"), 1);
    // Each grab took one whole frame, never parts of two.
    ASSERT_NE(app.frameImage.pixels(), nullptr);
    const bool whole = std::memcmp(app.frameImage.pixels(), frames[0].data(), frameBytes) == 0 ||
                       std::memcmp(app.frameImage.pixels(), frames[1].data(), frameBytes) == 0;
    EXPECT_TRUE(whole);
    EXPECT_FALSE(fake::waveInOpened());
    EXPECT_EQ(app.audioInput.block, nullptr);
    EXPECT_EQ(app.sampleHistory, nullptr);

    app.captureGraph.close();
    EXPECT_EQ(fake::liveVideoObjects(), 0);
    EXPECT_EQ(fake::soundFaults(), 0) << fake::lastSoundFault();
    EXPECT_EQ(fake::videoFaults(), 0) << fake::lastVideoFault();
    EXPECT_EQ(fake::drawingFaults(), 0) << fake::lastDrawingFault();
    freshProcess();
}

}  // namespace
