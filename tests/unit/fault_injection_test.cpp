// Every platform call that may fail, made to fail in turn, at start-up and
// while running, over the whole program. The program goes on with whatever
// still works (the table gives, for each failure, whether the window, the
// bars and the picture remain, and how many camera error boxes were shown),
// exits with code 0, gives back every platform object, and uses none after
// it was given back or while it is missing (the fake logs such a use as a
// fault; ASan watches the memory).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "audio/sound_input.h"
#include "image/picture_size.h"
#include "tests/fake/fake_drawing.h"
#include "tests/fake/fake_log.h"
#include "tests/fake/fake_message_box.h"
#include "tests/fake/fake_video_devices.h"
#include "tests/fake/fake_wave_in.h"
#include "tests/fake/fake_window_system.h"
#include "tests/support/array_allocations.h"
#include "tests/support/test_tone.h"
#include "tests/unit/app_fixture.h"

namespace {

// The camera is larger than the picture, so that its blocks are told apart
// from those of the three 320x240 images by size alone.
constexpr int32_t kCameraWidth = 640;
constexpr int32_t kCameraHeight = 480;
constexpr size_t kFrameBlock = static_cast<size_t>(kCameraHeight) * 3 * kCameraWidth;
constexpr size_t kFrameRows = static_cast<size_t>(kCameraHeight) * sizeof(uint8_t*);
constexpr size_t kPictureBlock = static_cast<size_t>(kPictureHeight) * 3 * kPictureWidth;
constexpr size_t kPictureRows = static_cast<size_t>(kPictureHeight) * sizeof(uint8_t*);
constexpr size_t kHistoryBlock = kHistorySamples * sizeof(int16_t);
constexpr size_t kBufferBlock = kSoundBuffers * (sizeof(port::WaveHeader) + kSoundBufferBytes);
// The three 320x240 images are created in this order at start-up.
constexpr int kScaled = 0;
constexpr int kMask = 1;
constexpr int kOutput = 2;

constexpr unsigned kWaveError = 1;  // MMSYSERR_ERROR

constexpr int kPaints = 3;

using fake::WaveInCall;

struct Outcome {
    bool window;     // the main window ran until Esc
    bool bars;       // sound was analysed into lit bars
    bool picture;    // at the end the camera shows through the bars
    int barePaints;  // paints that put no picture on the canvas
    int errorBoxes;  // "ERROR" message boxes of camera selection
};

constexpr Outcome kNormal{true, true, true, 0, 0};
constexpr Outcome kNoWindow{false, false, false, 0, 0};
constexpr Outcome kSilent{true, false, false, 0, 0};   // sound off: mask dark, picture black
constexpr Outcome kNoFrames{true, true, false, 0, 0};  // bars, but no camera picture

struct FaultCase {
    const char* name;
    std::function<void()> atStartup;     // before the program starts
    std::function<void()> whileRunning;  // after the first block, tick and paint
    Outcome expected;
    bool platformKeepsDevice = false;  // a refused waveInClose leaves it open
};

void noFault() {}

fake::Camera camera() {
    fake::Camera made;
    made.name = "Desk camera";
    made.format = fake::rgb24Format(kCameraWidth, kCameraHeight);
    return made;
}

std::vector<uint8_t> cameraFrame(size_t bytes) {
    std::vector<uint8_t> frame(bytes);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(40 + i % 200);
    return frame;
}

// One camera that the user accepts, after `script` has shaped it.
std::function<void()> withCamera(std::function<void(fake::Camera&)> script) {
    return [script] {
        fake::Camera made = camera();
        script(made);
        fake::addCamera(made);
        fake::setLatestFrame(0, cameraFrame(kFrameBlock));
        fake::queueMessageBoxAnswer(IDYES);
    };
}

const std::function<void()> kAcceptedCamera = withCamera([](fake::Camera&) {});

std::function<void()> then(std::function<void()> first, std::function<void()> second) {
    return [first, second] {
        first();
        second();
    };
}

std::function<void()> failAllocation(size_t bytes, int count = 1, int skip = 0) {
    return [=] { support::failArrayAllocations(bytes, count, skip); };
}

std::function<void()> failWaveIn(WaveInCall call, std::vector<unsigned> results) {
    return [=] { fake::scriptWaveIn(call, results); };
}

const FaultCase kFaults[] = {
    // Camera selection.
    {"device enumerator", [] { fake::failDeviceEnumerator(); }, noFault, {false, false, false, 0, 1}},
    {"video category enumerator", [] { fake::setNoVideoCategory(); }, noFault, {false, false, false, 0, 1}},
    {"bind of the only camera", withCamera([](fake::Camera& c) { c.bindFails = true; }), noFault,
     {false, false, false, 0, 1}},
    {"bind of the first of two cameras",
     [] {
         fake::Camera broken = camera();
         broken.bindFails = true;
         fake::addCamera(broken);
         fake::addCamera(camera());
         fake::setLatestFrame(1, cameraFrame(kFrameBlock));
         fake::queueMessageBoxAnswer(IDYES);
         fake::queueMessageBoxAnswer(IDOK);
         fake::queueMessageBoxAnswer(IDYES);
     },
     noFault,
     {true, true, true, 0, 1}},
    {"message box of the offer",
     [] {
         fake::addCamera(camera());
         fake::queueMessageBoxAnswer(0);
     },
     noFault, kNoWindow},
    // Chain building and the connected format: the device still counts as
    // opened, and whatever is missing is never called through.
    {"graph creation", then(kAcceptedCamera, [] { fake::failGraphCreation(); }), noFault, kNoFrames},
    {"media control", then(kAcceptedCamera, [] { fake::failMediaControl(); }), noFault, kNormal},
    {"capture graph builder", withCamera([](fake::Camera& c) { c.noBuilder = true; }), noFault, kNormal},
    {"sample grabber filter", withCamera([](fake::Camera& c) { c.noGrabberFilter = true; }), noFault, kNoFrames},
    {"sample grabber control", withCamera([](fake::Camera& c) { c.noGrabber = true; }), noFault, kNoFrames},
    {"connected format", withCamera([](fake::Camera& c) { c.formatUnreadable = true; }), noFault, kNoFrames},
    // Frames that cannot be copied keep the last one.
    {"frame copy, nothing buffered yet",
     [] {
         fake::addCamera(camera());
         fake::queueMessageBoxAnswer(IDYES);
     },
     noFault, kNoFrames},
    {"frame copy, stream grew mid-run", kAcceptedCamera,
     [] { fake::setLatestFrame(0, cameraFrame(kFrameBlock + 3 * kCameraWidth)); }, kNormal},
    // The frame image is shaped again by the next grab.
    {"frame pixel block", then(kAcceptedCamera, failAllocation(kFrameBlock)), noFault, kNormal},
    {"frame row table", then(kAcceptedCamera, failAllocation(kFrameRows)), noFault, kNormal},
    {"frame pixel block, again at the first tick", then(kAcceptedCamera, failAllocation(kFrameBlock, 2)),
     noFault, kNormal},
    {"frame row table, again at the first tick", then(kAcceptedCamera, failAllocation(kFrameRows, 2)), noFault,
     kNormal},
    // The 320x240 images are made once; without a block each stays dark.
    {"scaled pixel block", then(kAcceptedCamera, failAllocation(kPictureBlock, 1, kScaled)), noFault, kNoFrames},
    {"scaled row table", then(kAcceptedCamera, failAllocation(kPictureRows, 1, kScaled)), noFault, kNoFrames},
    {"mask pixel block", then(kAcceptedCamera, failAllocation(kPictureBlock, 1, kMask)), noFault, kSilent},
    {"mask row table", then(kAcceptedCamera, failAllocation(kPictureRows, 1, kMask)), noFault, kSilent},
    {"output pixel block", then(kAcceptedCamera, failAllocation(kPictureBlock, 1, kOutput)), noFault,
     {true, true, false, kPaints, 0}},
    {"output row table", then(kAcceptedCamera, failAllocation(kPictureRows, 1, kOutput)), noFault,
     {true, true, false, kPaints, 0}},
    {"sample history", then(kAcceptedCamera, failAllocation(kHistoryBlock)), noFault, kNoWindow},
    // The main window.
    {"window class registration", then(kAcceptedCamera, [] { fake::failClassRegistration(); }), noFault,
     kNoWindow},
    {"window creation", then(kAcceptedCamera, [] { fake::failWindowCreation(); }), noFault, kNoWindow},
    {"memory surface", then(kAcceptedCamera, [] { fake::failMemorySurface(); }), noFault,
     {true, true, true, kPaints, 0}},
    {"first canvas", then(kAcceptedCamera, [] { fake::failCanvases(1); }), noFault, kNormal},
    {"canvas of a paint", kAcceptedCamera, [] { fake::failCanvases(1); }, {true, true, true, 1, 0}},
    {"canvases of every later paint", kAcceptedCamera, [] { fake::failCanvases(kPaints); },
     {true, true, true, kPaints - 1, 0}},
    // Sound input at start: the program runs on without it.
    {"waveInOpen", then(kAcceptedCamera, failWaveIn(WaveInCall::open, {kWaveError})), noFault, kSilent},
    {"buffer block", then(kAcceptedCamera, failAllocation(kBufferBlock)), noFault, kSilent},
    {"waveInPrepareHeader of the first buffer", then(kAcceptedCamera, failWaveIn(WaveInCall::prepare, {kWaveError})),
     noFault, kSilent},
    {"waveInPrepareHeader of the last buffer",
     then(kAcceptedCamera, failWaveIn(WaveInCall::prepare, {0, 0, 0, 0, 0, 0, 0, kWaveError})), noFault, kSilent},
    {"waveInAddBuffer of the fourth buffer",
     then(kAcceptedCamera, failWaveIn(WaveInCall::add, {0, 0, 0, kWaveError})), noFault, kSilent},
    {"waveInStart", then(kAcceptedCamera, failWaveIn(WaveInCall::start, {kWaveError})), noFault, kSilent},
    // Sound input while recording: stopped, the bars stay as last drawn.
    {"waveInPrepareHeader of a completed buffer", kAcceptedCamera,
     failWaveIn(WaveInCall::prepare, {kWaveError}), kNormal},
    {"waveInAddBuffer of a completed buffer", kAcceptedCamera, failWaveIn(WaveInCall::add, {kWaveError}),
     kNormal},
    {"waveInPrepareHeader of a piled-up buffer", kAcceptedCamera,
     failWaveIn(WaveInCall::prepare, {0, kWaveError}), kNormal},
    {"waveInAddBuffer of a piled-up buffer", kAcceptedCamera, failWaveIn(WaveInCall::add, {0, kWaveError}),
     kNormal},
    // The stop at shutdown, whose results are ignored.
    {"waveInStop", kAcceptedCamera, failWaveIn(WaveInCall::stop, {kWaveError}), kNormal},
    {"waveInReset", kAcceptedCamera, failWaveIn(WaveInCall::reset, {kWaveError}), kNormal},
    {"waveInUnprepareHeader", kAcceptedCamera,
     failWaveIn(WaveInCall::unprepare, std::vector<unsigned>(kSoundBuffers, kWaveError)), kNormal},
    {"waveInClose", kAcceptedCamera, failWaveIn(WaveInCall::close, {kWaveError}), kNormal, true},
};

struct Observation {
    bool soundOpen = false;
    std::vector<uint8_t> mask;
    int litMask = 0;
    int litOutput = 0;
};

Observation observe() {
    Observation seen;
    seen.soundOpen = app.audioInput.open != 0;
    if (app.maskImage.pixels() != nullptr) {
        seen.mask.assign(app.maskImage.pixels(), app.maskImage.pixels() + app.maskImage.imageSize());
        for (size_t i = 2; i < seen.mask.size(); i += 3) seen.litMask += seen.mask[i] != 0 ? 1 : 0;
    }
    if (app.outputImage.hasRows()) {
        for (int32_t y = 0; y < app.outputImage.height(); ++y) {
            const uint8_t* row = app.outputImage.row(y);
            for (int32_t x = 0; x < app.outputImage.width(); ++x) seen.litOutput += row[3 * x] != 0 ? 1 : 0;
        }
    }
    return seen;
}

// The run: blocks, ticks and paints, the fault armed in the middle, then
// Esc. Each step queues its messages and then the next step behind them,
// so that what a step posts is handled before the step after it.
class ScriptedRun {
public:
    explicit ScriptedRun(const FaultCase& fault) {
        steps_ = {
            [] { fake::queueMessage(WM_TIMER, 1); },
            [] { fake::completeBuffers(1); },
            [] { fake::queueMessage(WM_TIMER, 1); },
            [] { fake::queueMessage(WM_PAINT); },
            [this, &fault] {
                seen_.push_back(observe());
                fault.whileRunning();
            },
            // Two blocks at once: the second piles up behind the first.
            [] { fake::completeBuffers(2); },
            [this] {
                seen_.push_back(observe());
                fake::queueMessage(WM_TIMER, 1);
            },
            [] { fake::queueMessage(WM_PAINT); },
            [] { fake::completeBuffers(1); },
            [] { fake::queueMessage(WM_TIMER, 1); },
            [] { fake::queueMessage(WM_PAINT); },
            [this] {
                seen_.push_back(observe());
                fake::queueMessage(WM_KEYDOWN, VK_ESCAPE);
            },
        };
        fake::queueAction([this] { next(); });
    }

    const std::vector<Observation>& observations() const { return seen_; }

private:
    void next() {
        if (step_ >= steps_.size()) return;
        steps_[step_++]();
        fake::queueAction([this] { next(); });
    }

    std::vector<std::function<void()>> steps_;
    size_t step_ = 0;
    std::vector<Observation> seen_;
};

void loudTone() { fake::setSampleSource(continuousTone(20000, 1500)); }

TEST(FaultInjection, EveryFailingPlatformCallLeavesWhatStillWorksRunning) {
    for (const FaultCase& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        freshProcess();
        support::resetMemory();
        loudTone();
        fault.atStartup();
        ScriptedRun run(fault);

        EXPECT_EQ(appMain(), 0);
        support::resetMemory();

        const Outcome& expected = fault.expected;
        EXPECT_EQ(fake::mainWindow() != nullptr, expected.window);
        EXPECT_EQ(fake::countCalls("messageBox", {MB_OK}), expected.errorBoxes);
        const std::vector<Observation>& seen = run.observations();
        if (expected.window) {
            ASSERT_EQ(seen.size(), 3u);
            EXPECT_EQ(fake::countCalls("dispatchMessage", {WM_PAINT}), kPaints);
            EXPECT_EQ(fake::countCalls("setDibitsToDevice"), kPaints - expected.barePaints);
            EXPECT_EQ(std::any_of(seen.begin(), seen.end(), [](const Observation& o) { return o.litMask > 0; }),
                      expected.bars);
            EXPECT_EQ(seen.back().litOutput > 0, expected.picture);
            // Once sound input has closed, the bars stay as last drawn.
            for (size_t i = 0; i + 1 < seen.size(); ++i) {
                if (!seen[i].soundOpen) {
                    EXPECT_EQ(seen[i + 1].mask, seen[i].mask) << "after observation " << i;
                }
            }
            // Esc ran the shutdown sequence once.
            EXPECT_EQ(fake::countCalls("postQuitMessage", {0}), 1);
            EXPECT_EQ(app.sampleHistory, nullptr);
        } else {
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(fake::countCalls("waveInOpen"), 0);
            EXPECT_EQ(fake::countCalls("setTimer"), 0);
        }

        // The teardown after the entry point, then nothing is left.
        app.captureGraph.close();
        EXPECT_EQ(fake::liveVideoObjects(), 0) << ::testing::PrintToString(fake::liveVideoObjectNames());
        EXPECT_EQ(fake::videoInitializeBalance(), 0);
        EXPECT_EQ(fake::liveSurfaces(), 0);
        EXPECT_EQ(fake::liveBitmaps(), 0);
        EXPECT_EQ(fake::waveInOpened(), fault.platformKeepsDevice);
        EXPECT_EQ(app.audioInput.block, nullptr);
        EXPECT_EQ(app.audioInput.device, nullptr);
        EXPECT_EQ(app.audioInput.open, 0);
        EXPECT_EQ(fake::videoFaults(), 0) << fake::lastVideoFault();
        EXPECT_EQ(fake::soundFaults(), 0) << fake::lastSoundFault();
        EXPECT_EQ(fake::drawingFaults(), 0) << fake::lastDrawingFault();
    }
    freshProcess();
}

}  // namespace
