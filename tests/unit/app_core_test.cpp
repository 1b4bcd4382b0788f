/*
 * Drives the program's start-up, event loop, frame ticks and shutdown over fakes of the camera,
 * sound, drawing and window system. A test queues camera answers, messages and actions first. It
 * then either calls appMain, which consumes the queue in order, or calls appStartup and frameTick
 * directly to look at single ticks. Results are read from the fakes' call log and from the global
 * app, whose images are compared byte for byte with ones computed beside it. Both app and the
 * fakes outlive a test, so freshProcess has to run before a script is set up, also between the
 * cases of a loop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "app/presentation.h"
#include "audio/sound_input.h"
#include "audio/spectrum_bars.h"
#include "image/composite.h"
#include "image/resample.h"
#include "tests/fake/fake_drawing.h"
#include "tests/fake/fake_log.h"
#include "tests/fake/fake_message_box.h"
#include "tests/fake/fake_video_devices.h"
#include "tests/fake/fake_wave_in.h"
#include "tests/fake/fake_window_system.h"
#include "tests/support/array_allocations.h"
#include "tests/support/image_bytes.h"
#include "tests/support/test_tone.h"
#include "tests/unit/app_fixture.h"

namespace {

// Equals 0x10CF0000, the style that the createWindow log line is compared with, so the two must
// change together.
constexpr unsigned kMainStyle = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
constexpr uintptr_t kKeyA = 0x41;
constexpr uintptr_t kKeyReturn = 0x0D;
constexpr uintptr_t kKeySpace = 0x20;
constexpr uintptr_t kKeyF1 = 0x70;
// Used as a message the window procedure leaves to the default handling, unlike the double click,
// which it handles itself.
constexpr unsigned kLButtonDown = 0x0201;

// Searching backwards from position 0 can match only at the start, so the rest of a long line is
// not scanned.
bool startsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

// Index of the first log line starting with `prefix`, or -1.
int firstCall(const std::vector<std::string>& log, const std::string& prefix) {
    // The -1 for a missing call matters to the order checks: an EXPECT_GT against an index known
    // to be 0 or more then fails for a call that never came, instead of passing by accident.
    for (size_t i = 0; i < log.size(); ++i) {
        if (startsWith(log[i], prefix)) return static_cast<int>(i);
    }
    return -1;
}

// A frame in the camera's own layout with every byte different from its
// neighbours, so that a misplaced copy or scale shows.
std::vector<uint8_t> patternFrame(const BitmapInfoHeader& format) {
    std::vector<uint8_t> frame(format.biSizeImage);
    // Adjacent bytes differ by 7, or by 8 where i / 960 steps up: byte 959 is 57 and byte 960 is
    // 65. The i / 960 term, one step per row of 320 pixels, keeps the pattern from repeating
    // exactly every 256 bytes.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 7 + i / 960) & 0xFF);
    return frame;
}

// Lights the left half of the mask's rows, as bars would, and says so.
void lightMask() {
    for (int32_t y = 0; y < app.maskImage.height(); ++y) {
        uint8_t* row = app.maskImage.row(y);
        // Sets the third byte of a pixel, which is red in the blue, green, red order of a 24-bit
        // bitmap. At 320 pixels wide this lights x from 0 to 159.
        for (int32_t x = 0; x < app.maskImage.width() / 2; ++x) row[3 * x + 2] = 255;
    }
    // Writing into the mask directly goes past the drawing code, so the flag has to be raised by
    // hand. Without it a tick with no new frame would skip the composite and the new mask would
    // not show.
    app.maskChangedSinceComposite = true;
}

// Common ground for the tests: a new app over reset fakes before each, and a check afterwards that
// the drawing, sound and video fakes recorded no misuse, whatever the test itself looked at.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        freshProcess();
        // The allocation failures live outside both app and the fakes, so freshProcess does not
        // clear them.
        support::resetMemory();
    }

    void TearDown() override {
        EXPECT_EQ(fake::drawingFaults(), 0) << fake::lastDrawingFault();
        EXPECT_EQ(fake::soundFaults(), 0) << fake::lastSoundFault();
        EXPECT_EQ(fake::videoFaults(), 0) << fake::lastVideoFault();
        // A failure that was armed but never used up would otherwise hit the next test, whose
        // freshProcess runs before its own resetMemory.
        support::resetMemory();
    }

    // One camera of the given size that the user accepts.
    static void acceptedCamera(int32_t width, int32_t height) {
        // The frame and the single yes are meant for camera 0. Call this once after freshProcess,
        // which would wipe it, and before adding other cameras.
        fake::Camera camera;
        camera.format = fake::rgb24Format(width, height);
        fake::addCamera(camera);
        fake::setLatestFrame(0, patternFrame(camera.format));
        fake::queueMessageBoxAnswer(IDYES);
    }
};

// A named way for start-up to fail. The script changes the fakes and must run after freshProcess,
// which would undo it. The class and window failure test uses the same type.
struct NoCameraCase {
    const char* name;
    std::function<void()> script;
};

const NoCameraCase kNoCameraCases[] = {
    {"no video device", [] {}},
    {"no video category", [] { fake::setNoVideoCategory(); }},
    {"one declined", [] { fake::addCamera(fake::Camera{}); }},
    {"every one declined",
     [] {
         fake::addCamera(fake::Camera{});
         fake::addCamera(fake::Camera{});
         fake::queueMessageBoxAnswer(IDNO);
         fake::queueMessageBoxAnswer(IDNO);
     }},
    {"accepted but not bound",
     [] {
         fake::Camera camera;
         camera.bindFails = true;
         fake::addCamera(camera);
         fake::queueMessageBoxAnswer(IDYES);
     }},
};

// Runs the whole entry point once for every way of ending up without a camera. The null history
// and the missing output block show that start-up gave up before making anything, not merely that
// no window appeared.
TEST_F(AppTest, WithoutACameraNoWindowIsMadeAndTheExitCodeIsZero) {
    for (const NoCameraCase& c : kNoCameraCases) {
        SCOPED_TRACE(c.name);
        freshProcess();
        c.script();
        EXPECT_EQ(appMain(), 0);
        EXPECT_EQ(fake::countCalls("registerWindowClass"), 0);
        EXPECT_EQ(fake::countCalls("createWindow"), 0);
        EXPECT_EQ(fake::countCalls("waveInOpen"), 0);
        // Start-up stopped at its first step.
        EXPECT_EQ(app.sampleHistory, nullptr);
        EXPECT_EQ(app.outputImage.pixels(), nullptr);
    }
}

TEST_F(AppTest, StartupShapesTheImagesAndResetsSoundAndAnalyser) {
    acceptedCamera(640, 480);
    // A new app could hold zeros already, so the levels and the work area are dirtied first.
    // Finding 0 afterwards then proves that start-up wrote them.
    std::fill(std::begin(app.spectrumBars.levels), std::end(app.spectrumBars.levels), 99);
    app.spectrumBars.workArea[0] = 5;
    ASSERT_EQ(appStartup(), 0);

    EXPECT_EQ(app.frameImage.width(), 640);
    EXPECT_EQ(app.frameImage.height(), 480);
    for (const DibImage* image : {&app.scaledImage, &app.maskImage, &app.outputImage}) {
        EXPECT_EQ(image->width(), 320);
        EXPECT_EQ(image->height(), 240);
        EXPECT_NE(image->pixels(), nullptr);
    }
    const std::vector<uint8_t> mask = blockOf(app.maskImage);
    EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](uint8_t b) { return b == 0; }));
    ASSERT_NE(app.sampleHistory, nullptr);
    EXPECT_TRUE(std::all_of(app.sampleHistory, app.sampleHistory + kHistorySamples, [](int16_t s) { return s == 0; }));
    EXPECT_EQ(app.audioInput.open, 0);
    EXPECT_EQ(app.audioInput.device, nullptr);
    EXPECT_EQ(app.audioInput.block, nullptr);
    EXPECT_TRUE(std::all_of(std::begin(app.audioInput.slots), std::end(app.audioInput.slots),
                            [](port::WaveHeader* slot) { return slot == nullptr; }));
    EXPECT_TRUE(std::all_of(std::begin(app.spectrumBars.levels), std::end(app.spectrumBars.levels),
                            [](int32_t level) { return level == 0; }));
    EXPECT_EQ(app.spectrumBars.workArea[0], 0);
    EXPECT_TRUE(fake::graphRunning());
    // Nothing of the window system is touched before the window is made.
    EXPECT_EQ(fake::countCalls("registerWindowClass"), 0);
}

// Places the failure by what start-up leaves behind. Values are dirtied beforehand: the work area
// back at 0 and a filled sine table show the analyser's set-up ran, while the levels still at 99
// show that start-up ended before their reset.
TEST_F(AppTest, NoRoomForTheSampleHistoryEndsTheProgramWithoutAWindow) {
    acceptedCamera(320, 240);
    // Matching is by exact byte count, and the default count of 1 fails a single block. Only array
    // new is affected, so the vectors of the test and the fakes, which use plain operator new,
    // cannot use the failure up.
    support::failArrayAllocations(kHistorySamples * sizeof(int16_t));
    std::fill(std::begin(app.spectrumBars.levels), std::end(app.spectrumBars.levels), 99);
    std::fill(std::begin(app.spectrumBars.sineTable), std::end(app.spectrumBars.sineTable), 0.0);
    app.spectrumBars.workArea[0] = 5;
    EXPECT_EQ(appMain(), 0);
    EXPECT_EQ(app.sampleHistory, nullptr);
    EXPECT_EQ(fake::countCalls("createWindow"), 0);
    // The steps before the history ran; the reset after it did not.
    EXPECT_EQ(app.outputImage.width(), 320);
    EXPECT_EQ(app.spectrumBars.workArea[0], 0);
    EXPECT_NE(app.spectrumBars.sineTable[kTransformSize], 0.0);
    EXPECT_EQ(app.spectrumBars.levels[0], 99);
}

TEST_F(AppTest, AnEventLoopThatFailsEndsWithExitCodeZero) {
    acceptedCamera(320, 240);
    // The script runs out after these, and the fake's wait then fails.
    fake::queueMessage(WM_SIZE, SIZE_MAXIMIZED);
    fake::queueMessage(WM_KEYDOWN, kKeyA);
    EXPECT_EQ(appMain(), 0);
    EXPECT_EQ(fake::calls().back(), "getMessage exhausted");
}

TEST_F(AppTest, TheEntryFlowRegistersCreatesAndLoopsUntilEsc) {
    acceptedCamera(320, 240);
    fake::queueMessage(WM_KEYDOWN, VK_ESCAPE);
    EXPECT_EQ(appMain(), 0);

    const std::vector<std::string> log = fake::calls();
    const int registered = firstCall(log, "registerWindowClass");
    ASSERT_GE(registered, 0);
    EXPECT_EQ(log[registered], "registerWindowClass Lumenwick 0xB 101");
    const int created = firstCall(log, "createWindow");
    ASSERT_GT(created, registered);
    int width = 0;
    int height = 0;
    // The outer size depends on the window frame, so it is computed from the same style and a 320
    // by 240 client area rather than written down. The client size read back below confirms the
    // result.
    port::windowSizeForClient(kMainStyle, 320, 240, width, height);
    EXPECT_EQ(log[created], "createWindow Lumenwick Lumenwick 0x10CF0000 " + std::to_string(CW_USEDEFAULT) + " " +
                                std::to_string(CW_USEDEFAULT) + " " + std::to_string(width) + " " +
                                std::to_string(height));
    int clientWidth = 0;
    int clientHeight = 0;
    port::clientSize(fake::mainWindow(), clientWidth, clientHeight);
    EXPECT_EQ(clientWidth, 320);
    EXPECT_EQ(clientHeight, 240);

    // WM_CREATE, inside createWindow: the presentation, the sound, the timer.
    const int surface = firstCall(log, "createCompatibleDc");
    const int soundOpened = firstCall(log, "waveInOpen");
    const int soundStarted = firstCall(log, "waveInStart");
    const int timer = firstCall(log, "setTimer");
    // These comparisons chain from one call to the next, starting at an index already known to be
    // valid, so a call that is missing from the log fails as surely as one out of order.
    EXPECT_GT(surface, created);
    EXPECT_GT(soundOpened, surface);
    EXPECT_GT(soundStarted, soundOpened);
    EXPECT_GT(timer, soundStarted);
    EXPECT_EQ(log[timer], "setTimer window1 1 10");
    EXPECT_EQ(fake::timerPeriod(fake::mainWindow()), 10u);
    EXPECT_LT(timer, firstCall(log, "getMessage"));

    EXPECT_EQ(log.back(), "getMessage WM_QUIT 0");
    EXPECT_EQ(fake::countCalls("dispatchMessage", {WM_KEYDOWN}), 1);
}

TEST_F(AppTest, FailingClassOrWindowEndsTheProgramWithExitCodeZero) {
    const NoCameraCase cases[] = {
        {"class registration", [] { fake::failClassRegistration(); }},
        {"window creation", [] { fake::failWindowCreation(); }},
    };
    for (const NoCameraCase& c : cases) {
        SCOPED_TRACE(c.name);
        freshProcess();
        acceptedCamera(320, 240);
        // Comes after the camera is accepted, so that start-up succeeds and the failure is met at
        // the class or the window.
        c.script();
        EXPECT_EQ(appMain(), 0);
        EXPECT_EQ(fake::countCalls("getMessage"), 0);
        EXPECT_EQ(fake::countCalls("waveInOpen"), 0);
        EXPECT_EQ(fake::countCalls("setTimer"), 0);
    }
    EXPECT_EQ(fake::countCalls("createWindow"), 1);  // the last case got that far
}

TEST_F(AppTest, SoundThatCannotBeOpenedLeavesTheWindowRunningWithABlackPicture) {
    acceptedCamera(320, 240);
    // The open call reports 1 instead of success. The run must still set its timer, tick and
    // paint, and must not try to start the sound.
    fake::scriptWaveIn(fake::WaveInCall::open, {1});
    fake::queueMessage(WM_TIMER, 1);
    // Actions take their turn in the queue like messages, so this one looks at the output after
    // the timer message and before the paint. The camera frame is not black; the zeros come from a
    // mask that no sound has lit.
    fake::queueAction([] {
        const std::vector<uint8_t> output = blockOf(app.outputImage);
        EXPECT_FALSE(output.empty());
        EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 0; }));
    });
    fake::queueMessage(WM_PAINT);
    fake::queueMessage(WM_KEYDOWN, VK_ESCAPE);
    EXPECT_EQ(appMain(), 0);
    EXPECT_EQ(fake::countCalls("waveInStart"), 0);
    EXPECT_EQ(fake::countCalls("setTimer"), 1);
    EXPECT_EQ(fake::countCalls("stretchBlt"), 1);
    EXPECT_EQ(fake::countCalls("postQuitMessage"), 1);
}

// One way to end the program. Esc quits with the window still in place, while closing destroys it,
// and windowDestroyed holds that difference.
struct EndCase {
    const char* name;
    unsigned message;
    uintptr_t wParam;
    bool windowDestroyed;
};

const EndCase kEndCases[] = {
    {"Esc", WM_KEYDOWN, VK_ESCAPE, false},
    {"closing the window", fake::kWmClose, 0, true},
};

// Puts more messages behind the ending one, so that they arrive when the history, the memory
// surface and the canvas are already gone. Handlers for paint, timer, audio and double click must
// cope with null members for this to pass.
TEST_F(AppTest, EscAndClosingEachRunTheShutdownOnce) {
    for (const EndCase& c : kEndCases) {
        SCOPED_TRACE(c.name);
        freshProcess();
        acceptedCamera(320, 240);
        fake::queueMessage(WM_TIMER, 1);
        fake::queueMessage(c.message, c.wParam);
        // What may still be queued before the quit message is taken.
        fake::queueMessage(WM_PAINT);
        fake::queueMessage(WM_TIMER, 1);
        fake::queueMessage(WM_AUDIOBLOCK, 0, 0);
        fake::queueMessage(WM_LBUTTONDBLCLK);
        fake::queueMessage(WM_PAINT);
        EXPECT_EQ(appMain(), 0);

        EXPECT_EQ(fake::countCalls("postQuitMessage", {0}), 1);
        EXPECT_EQ(fake::countCalls("waveInClose"), 1);
        EXPECT_EQ(fake::countCalls("deleteDc"), 1);
        EXPECT_EQ(fake::liveSurfaces(), 0);
        EXPECT_EQ(fake::liveBitmaps(), 0);
        EXPECT_FALSE(fake::waveInOpened());
        EXPECT_EQ(app.sampleHistory, nullptr);
        EXPECT_EQ(app.presentation.memorySurface, nullptr);
        EXPECT_EQ(app.presentation.canvas, nullptr);
        EXPECT_EQ(fake::isDestroyed(fake::mainWindow()), c.windowDestroyed);
        const std::vector<std::string> log = fake::calls();
        EXPECT_EQ(log.back(), "getMessage WM_QUIT 0");
        // The stop handed every buffer back; their notices came after the
        // shutdown and found nothing to analyse.
        EXPECT_EQ(fake::countCalls("waveInAddBuffer"), 8);
    }
}

// Esc shuts down, then closing the window runs the shutdown again, which gives two quit messages.
// The sound device, the surface and the bitmap must still be released once, so a release has to
// leave its member in a state the second pass recognises.
TEST_F(AppTest, AShutdownThatRunsAgainReleasesNothingTwice) {
    acceptedCamera(320, 240);
    fake::queueMessage(WM_KEYDOWN, VK_ESCAPE);
    fake::queueMessage(fake::kWmClose);  // destroyed before the quit is taken
    EXPECT_EQ(appMain(), 0);
    EXPECT_TRUE(fake::isDestroyed(fake::mainWindow()));
    EXPECT_EQ(fake::countCalls("postQuitMessage"), 2);
    EXPECT_EQ(fake::countCalls("waveInClose"), 1);
    EXPECT_EQ(fake::countCalls("deleteDc"), 1);
    EXPECT_EQ(fake::countCalls("deleteBitmap"), 1);
}

TEST_F(AppTest, OtherKeysDoNothingAndAreNotPassedOn) {
    acceptedCamera(320, 240);
    for (uintptr_t key : {kKeyA, kKeyReturn, kKeySpace, kKeyF1}) fake::queueMessage(WM_KEYDOWN, key);
    fake::queueAction([] {
        EXPECT_EQ(fake::countCalls("postQuitMessage"), 0);
        EXPECT_NE(app.presentation.memorySurface, nullptr);
    });
    fake::queueMessage(WM_KEYDOWN, VK_ESCAPE);
    EXPECT_EQ(appMain(), 0);
    // The four ignored keys and the final Esc.
    EXPECT_EQ(fake::countCalls("dispatchMessage", {WM_KEYDOWN}), 5);
    EXPECT_EQ(fake::countCalls("defaultWindowProc"), 0);
    EXPECT_EQ(fake::countCalls("postQuitMessage"), 1);
}

TEST_F(AppTest, HandledMessagesReturnZeroAndOnlyOthersReachTheDefaultHandling) {
    acceptedCamera(320, 240);
    // The procedure is called directly to see its return values. Doing so from an action keeps the
    // window and the presentation alive, which they are not once appMain has returned.
    fake::queueAction([] {
        port::Window window = fake::mainWindow();
        const struct {
            unsigned message;
            // Timer 7 is one the program did not set; it too must be handled here and return 0.
            uintptr_t wParam;
        } handled[] = {{WM_TIMER, 1}, {WM_TIMER, 7}, {WM_PAINT, 0}, {WM_SIZE, SIZE_RESTORED},
                       {WM_KEYDOWN, kKeyA}, {WM_AUDIOBLOCK, 0}};
        for (const auto& h : handled) {
            EXPECT_EQ(mainWindowProc(window, h.message, h.wParam, 0), 0) << h.message;
        }
        EXPECT_EQ(fake::countCalls("defaultWindowProc"), 0);
        mainWindowProc(window, kLButtonDown, 0, 0);
        EXPECT_EQ(fake::callsStartingWith("defaultWindowProc"), std::vector<std::string>{"defaultWindowProc 0x201 0"});
    });
    fake::queueMessage(WM_KEYDOWN, VK_ESCAPE);
    EXPECT_EQ(appMain(), 0);
}

TEST_F(AppTest, TheRunShowsThePictureOnTheWholeClientAreaAndFollowsTheModes) {
    acceptedCamera(640, 480);
    fake::setScreenSize(1600, 900);
    // Paints are asked for by the window system whenever it likes; here one
    // follows each change.
    fake::queueMessage(WM_TIMER, 1);
    fake::queueMessage(WM_PAINT);
    // The sizes are those of the outer window: 816 by 519 leaves a client area of 800 by 480, the
    // second destination expected below.
    fake::queueAction([] { fake::userResize(fake::mainWindow(), 816, 519); });
    fake::queueMessage(WM_PAINT);
    fake::queueMessage(WM_LBUTTONDBLCLK);
    fake::queueMessage(WM_PAINT);
    fake::queueMessage(WM_LBUTTONDBLCLK);
    fake::queueMessage(WM_PAINT);
    fake::queueMessage(WM_KEYDOWN, VK_ESCAPE);
    EXPECT_EQ(appMain(), 0);

    // The destination rectangle of each stretch.
    std::vector<std::vector<int64_t>> destinations;
    for (const fake::Call& call : fake::callsNamed("stretchBlt")) {
        // The first four numbers of a logged stretch are the destination's left, top, width and
        // height. The first is 320 by 240 although the camera gives 640 by 480, and the last shows
        // the second double click restoring the resized window.
        destinations.emplace_back(call.numbers.begin(), call.numbers.begin() + 4);
    }
    EXPECT_EQ(destinations, (std::vector<std::vector<int64_t>>{
                                {0, 0, 320, 240}, {0, 0, 800, 480}, {0, 0, 1600, 900}, {0, 0, 800, 480}}));
    EXPECT_EQ(app.presentation.displayMode, kWindowed);
}

TEST_F(AppTest, AFrameOfThePictureSizeIsCompositedDirectly) {
    acceptedCamera(320, 240);
    ASSERT_EQ(appStartup(), 0);
    lightMask();
    // A marker value: if the tick scaled the frame although it already has the picture's size,
    // these bytes would change.
    fillBlock(app.scaledImage, 0x5A);
    const std::vector<uint8_t> untouched = blockOf(app.scaledImage);

    frameTick();
    EXPECT_EQ(app.frameBusy, 0);
    ASSERT_EQ(blockOf(app.frameImage), patternFrame(fake::rgb24Format(320, 240)));
    DibImage expected;
    expected.create(320, 240);
    compositeMaskedGrey(app.frameImage, app.maskImage, expected);
    EXPECT_EQ(blockOf(app.outputImage), blockOf(expected));
    EXPECT_EQ(blockOf(app.scaledImage), untouched);
}

TEST_F(AppTest, AFrameOfAnyOtherSizeIsScaledOnEveryNewFrame) {
    // 321x240 and 320x241 differ from the picture in one dimension by one pixel, so a check of the
    // width or the height alone would be caught.
    const int sizes[][2] = {{640, 480}, {321, 240}, {320, 241}, {160, 120}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        freshProcess();
        acceptedCamera(size[0], size[1]);
        ASSERT_EQ(appStartup(), 0);
        lightMask();
        for (int tick = 0; tick < 2; ++tick) {
            // Delivering a frame again, even with the same bytes, counts as new. The second tick
            // therefore has to scale once more over the refilled block, and skipping it would
            // leave the 0x5A bytes.
            fake::setLatestFrame(0, patternFrame(fake::rgb24Format(size[0], size[1])));
            fillBlock(app.scaledImage, 0x5A);
            // Scaling leaves pixels that map outside the source as they were.
            DibImage scaled;
            scaled.copyFrom(app.scaledImage);
            const std::vector<uint8_t> filled = blockOf(app.scaledImage);
            frameTick();
            resizeImage(app.frameImage, scaled, 320, 240);
            EXPECT_NE(blockOf(app.scaledImage), filled);
            EXPECT_EQ(blockOf(app.scaledImage), blockOf(scaled));
            DibImage expected;
            expected.create(320, 240);
            compositeMaskedGrey(scaled, app.maskImage, expected);
            EXPECT_EQ(blockOf(app.outputImage), blockOf(expected));
        }
    }
}

TEST_F(AppTest, ATickDoesNotReenterOneThatIsRunning) {
    acceptedCamera(320, 240);
    ASSERT_EQ(appStartup(), 0);
    lightMask();
    const std::vector<uint8_t> before = blockOf(app.outputImage);
    const int grabs = fake::countCalls("copyCurrentFrame");
    // Stands for a tick still in progress. The inner call must return without grabbing a frame and
    // without clearing the flag, which belongs to the outer tick. The lit mask makes the later,
    // permitted tick visible in the output.
    app.frameBusy = 1;
    frameTick();
    EXPECT_EQ(app.frameBusy, 1);
    EXPECT_EQ(fake::countCalls("copyCurrentFrame"), grabs);
    EXPECT_EQ(blockOf(app.outputImage), before);
    app.frameBusy = 0;
    frameTick();
    EXPECT_EQ(fake::countCalls("copyCurrentFrame"), grabs + 1);
    EXPECT_NE(blockOf(app.outputImage), before);
}

TEST_F(AppTest, AFailedGrabCompositesThePreviousFrameAgain) {
    acceptedCamera(320, 240);
    ASSERT_EQ(appStartup(), 0);
    frameTick();
    const std::vector<uint8_t> first = blockOf(app.frameImage);
    // A frame larger than the connected format: the copy fails.
    fake::setLatestFrame(0, std::vector<uint8_t>(first.size() + 1, 0xEE));
    lightMask();
    frameTick();
    EXPECT_EQ(blockOf(app.frameImage), first);
    DibImage expected;
    expected.create(320, 240);
    compositeMaskedGrey(app.frameImage, app.maskImage, expected);
    EXPECT_EQ(blockOf(app.outputImage), blockOf(expected));
}

// A tick skips the resize and the composite when neither the frame nor the
// mask changed, and a block stores only the bars that moved; the picture
// after every tick must still be exactly what copying, resizing, drawing
// every bar and compositing every time would give. Frames, blocks
// of a tone that moves and ticks come at rates of their own, with repeated
// frames of the same bytes, piled-up blocks and a copy that fails among them.
TEST_F(AppTest, EveryTickShowsWhatRedoingAllTheWorkWouldShow) {
    const int sizes[][2] = {{640, 480}, {320, 240}, {160, 120}, {1280, 720}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        freshProcess();
        const BitmapInfoHeader format = fake::rgb24Format(size[0], size[1]);
        fake::Camera camera;
        camera.format = format;
        fake::addCamera(camera);
        fake::queueMessageBoxAnswer(IDYES);
        fake::setSampleSource([](int16_t* samples, int count, int completion) {
            // A tone whose pitch and loudness move from block to block.
            const double frequency = 300.0 + 170.0 * (completion % 23);
            // The pitch runs from 300 to 4040 Hz and the amplitude from 2000 to 14000, within the
            // 16-bit range. Block 1, for example, has 470 Hz at 3500. The periods of 23 and 9
            // share no factor, so a pair returns only after 207 blocks.
            const double amplitude = 2000.0 + 1500.0 * (completion % 9);
            for (int k = 0; k < count; ++k) {
                const double t = (completion - 1) * count + k;
                samples[k] = toneSample(amplitude, frequency, t);
            }
        });
        auto frameNumbered = [&](int n) {
            std::vector<uint8_t> frame(format.biSizeImage);
            // The 31 * n term shifts the whole pattern, and as 31 is odd, no two frame numbers
            // below 256 give the same bytes. A stale frame therefore always shows.
            for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 7 + i / 960 + 31 * n) & 0xFF);
            return frame;
        };

        // The straightforward path, beside the program: every tick copies the
        // latest frame that fits, resizes it, draws the whole mask afresh from
        // the levels and composites.
        std::vector<uint8_t> latest;
        DibImage frame;
        DibImage scaled;
        DibImage mask;
        DibImage expected;
        int newFrames = 0;
        int ticks = 0;
        int mismatches = 0;
        // Checks the picture after the previous tick, then queues the input for tick i and an
        // action that redoes the work and calls step(i + 1). A failed ASSERT returns from here
        // without queuing more, so the chain breaks and the tick count at the end is short of 90.
        std::function<void(int)> step = [&](int i) {
            if (i == 0) {
                // Done in the first step because the camera's header is known only after start-up.
                // The scaled image is cleared since resizing leaves some pixels as they were, so
                // both sides need the same starting bytes.
                ASSERT_EQ(frame.setHeader(*app.frameImage.header()), 0);
                ASSERT_EQ(frame.clear(), 0);
                ASSERT_EQ(scaled.create(320, 240), 0);
                ASSERT_EQ(scaled.clear(), 0);
                ASSERT_EQ(mask.create(320, 240), 0);
                ASSERT_EQ(expected.create(320, 240), 0);
            } else {
                if (i % 25 == 3) {
                    ASSERT_EQ(blockOf(app.outputImage), blockOf(expected)) << "after tick " << ticks;
                }
                mismatches += blockOf(app.outputImage) == blockOf(expected) ? 0 : 1;
            }
            if (i == 90) {
                fake::queueMessage(WM_KEYDOWN, VK_ESCAPE);
                return;
            }
            // A camera at about a third of the tick rate, once resending the
            // same bytes, once a frame too large to copy.
            if (i % 3 == 1 || i == 40) {
                std::vector<uint8_t> next = i == 40 ? latest : frameNumbered(i);
                if (i == 61) next.push_back(0);
                fake::setLatestFrame(0, next);
                // The reference keeps the older frame when the new one is too large, as the
                // program must. This also bounds the memcpy into the reference frame below.
                if (next.size() <= format.biSizeImage) latest = next;
                ++newFrames;
            }
            // Blocks every other tick, two at once now and then, none for a while.
            const int blocks = i > 70 ? 0 : (i % 11 == 5 ? 2 : (i % 2 == 0 ? 1 : 0));
            if (blocks > 0) {
                ASSERT_EQ(fake::completeBuffers(blocks), blocks);
            }
            fake::queueMessage(WM_TIMER, 1);
            // The step number is captured by value because the parameter is gone when the action
            // runs. The images and counters are captured by reference and outlive the run, since
            // appMain returns within this pass of the loop.
            fake::queueAction([&, i] {
                ++ticks;
                if (!latest.empty()) std::memcpy(frame.pixels(), latest.data(), latest.size());
                ASSERT_EQ(mask.clear(), 0);
                // Uses the program's own levels, so the comparison covers storing the bars,
                // resizing and compositing, not the sound analysis behind the levels.
                spectrumDrawBars(mask, app.spectrumBars.levels);
                if (size[0] == 320 && size[1] == 240) {
                    compositeMaskedGrey(frame, mask, expected);
                } else {
                    resizeImage(frame, scaled, 320, 240);
                    compositeMaskedGrey(scaled, mask, expected);
                }
                step(i + 1);
            });
        };
        fake::queueAction([&] { step(0); });
        EXPECT_EQ(appMain(), 0);
        EXPECT_EQ(ticks, 90);
        EXPECT_EQ(mismatches, 0);
        // The work really was skipped: a copy only for a new frame.
        EXPECT_EQ(fake::countCalls("copyCurrentFrame"), ticks);
        int copies = 0;
        // A result of 0 marks a copy that was made. The grab is called on all 90 ticks, but of the
        // 30 frames delivered 29 are copied; ticks without a new frame must report something else.
        for (const fake::Call& call : fake::callsNamed("copyCurrentFrame")) copies += call.result == "0" ? 1 : 0;
        EXPECT_EQ(copies, newFrames - 1);  // the frame too large is not copied
    }
}

}  // namespace
