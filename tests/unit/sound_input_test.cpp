/*
 * Drives the sound input through open, start and stop against a scripted wave-in device and
 * compares the calls it makes, as logged text, with the expected sequence. Failures are injected
 * by scripting result codes per call or by making an array allocation fail, and the input must
 * then end up closed. Further tests check that the device callback merely posts messages, that
 * these arrive in buffer order, and that the sample history is zeroed and freed. The log is
 * cleared just before the step under test, since whole sequences are compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/sound_input.h"
#include "tests/fake/fake_log.h"
#include "tests/fake/fake_wave_in.h"
#include "tests/fake/fake_window_system.h"
#include "tests/support/array_allocations.h"
#include "tests/unit/sound_fixture.h"

namespace {

// One buffer's share of the single block: its header with the sample bytes directly behind it.
constexpr size_t kRecordBytes = sizeof(port::WaveHeader) + kSoundBufferBytes;

// With eight buffers this is eleven calls: stop, reset, eight unprepares, close. The reset has to
// precede the unprepares, because a header still queued on the device can't be unprepared, and the
// close comes last because the other calls need the open device.
std::vector<std::string> stopSequence() {
    std::vector<std::string> calls = {"waveInStop -> 0", "waveInReset -> 0"};
    for (int i = 0; i < kSoundBuffers; ++i) calls.push_back("waveInUnprepareHeader hdr" + std::to_string(i) + " -> 0");
    calls.push_back("waveInClose -> 0");
    return calls;
}

// Checks the input's own fields and the fake device separately: either could be closed while the
// other still counts as open.
void expectClosed(const AudioInput& input) {
    EXPECT_EQ(input.open, 0);
    EXPECT_EQ(input.device, nullptr);
    EXPECT_EQ(input.block, nullptr);
    for (const port::WaveHeader* slot : input.slots) EXPECT_EQ(slot, nullptr);
    EXPECT_FALSE(fake::waveInOpened());
}

TEST_F(SoundTest, OpenAsksTheDefaultDeviceFor22050HzMono16Bit) {
    struct Case {
        unsigned result;
        int opened;
    };
    const Case cases[] = {{MMSYSERR_NOERROR, 1}, {2, 0}, {4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        restartSound();
        fake::scriptWaveIn(fake::WaveInCall::open, {c.result});
        EXPECT_EQ(sound::open(input, window), c.opened);
        EXPECT_EQ(input.open, c.opened);
        EXPECT_EQ(input.device != nullptr, c.opened == 1);
        // A mono 16-bit sample takes 2 bytes, so 22050 samples a second give the 44100 bytes a
        // second in the text. The exact comparison also shows that a failed open makes no further
        // wave-in call.
        EXPECT_EQ(waveInCalls(), std::vector<std::string>{"waveInOpen 0xFFFFFFFF 1 1 22050 44100 2 16 0 0x30000 -> " +
                                                          std::to_string(c.result)});
    }
}

TEST_F(SoundTest, StartQueuesEightBuffersInSlotOrderThenRecords) {
    ASSERT_EQ(sound::open(input, window), 1);
    fake::clearCalls();
    sound::start(input);

    std::vector<std::string> expected;
    // Each buffer is prepared and then added before the next one is touched, and waveInStart
    // follows once all are queued: 16 calls, then the start.
    for (int i = 0; i < kSoundBuffers; ++i) {
        expected.push_back("waveInPrepareHeader hdr" + std::to_string(i) + " -> 0");
        expected.push_back("waveInAddBuffer hdr" + std::to_string(i) + " -> 0");
    }
    expected.push_back("waveInStart -> 0");
    EXPECT_EQ(waveInCalls(), expected);

    ASSERT_NE(input.block, nullptr);
    for (int i = 0; i < kSoundBuffers; ++i) {
        const port::WaveHeader* slot = input.slots[i];
        SCOPED_TRACE(i);
        // Slot 0 sits at the very start of the block and slot 1 one record further on, so freeing
        // the block frees every header and its samples together.
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(slot), input.block + i * kRecordBytes);
        EXPECT_EQ(slot->lpData, reinterpret_cast<const char*>(slot) + sizeof(port::WaveHeader));
        EXPECT_EQ(slot->dwBufferLength, static_cast<uint32_t>(kSoundBufferBytes));
        EXPECT_EQ(fake::nameOf(slot), "hdr" + std::to_string(i));
    }
    EXPECT_EQ(fake::queuedHeaders().size(), static_cast<size_t>(kSoundBuffers));
    EXPECT_EQ(input.open, 1);
}

TEST_F(SoundTest, EveryStartFailureLeavesSoundInputClosed) {
    struct Case {
        const char* what;
        std::vector<unsigned> prepare;
        std::vector<unsigned> add;
        std::vector<unsigned> start;
        int prepares;  // all eight are attempted after a queue failure
        // A buffer whose prepare failed is not added, so two failed prepares leave 8 - 2 = 6 adds.
        // An add that fails still counts as a call, hence 8 in that case.
        int adds;
        // Whether waveInStart was called, not whether it worked: the last case is true although
        // the call returns 1.
        bool started;
    };
    // Calls beyond the end of a script succeed: {7} fails the first prepare, and the other seven
    // go through.
    const Case cases[] = {
        {"first prepare fails", {7}, {}, {}, 8, 7, false},
        {"a middle prepare fails", {0, 0, 0, 0, 7}, {}, {}, 8, 7, false},
        {"two prepares fail", {0, 7, 0, 0, 0, 0, 0, 7}, {}, {}, 8, 6, false},
        {"last add fails", {}, {0, 0, 0, 0, 0, 0, 0, 7}, {}, 8, 8, false},
        {"start fails", {}, {}, {1}, 8, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restartSound();
        fake::scriptWaveIn(fake::WaveInCall::prepare, c.prepare);
        fake::scriptWaveIn(fake::WaveInCall::add, c.add);
        fake::scriptWaveIn(fake::WaveInCall::start, c.start);
        ASSERT_EQ(sound::open(input, window), 1);
        fake::clearCalls();
        sound::start(input);

        EXPECT_EQ(fake::countCalls("waveInPrepareHeader"), c.prepares);
        EXPECT_EQ(fake::countCalls("waveInAddBuffer"), c.adds);
        EXPECT_EQ(fake::countCalls("waveInStart"), c.started ? 1 : 0);
        const std::vector<std::string> calls = waveInCalls();
        const std::vector<std::string> stop = stopSequence();
        // Without this check a shorter log would move the iterator below to a point before the
        // beginning.
        ASSERT_GE(calls.size(), stop.size());
        // Only the tail is compared, as the calls before it differ from case to case. It holds an
        // unprepare for every slot, including those whose prepare failed.
        EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<long>(stop.size()), calls.end()), stop);
        expectClosed(input);
        EXPECT_EQ(fake::soundFaults(), 0) << fake::lastSoundFault();
    }
}

TEST_F(SoundTest, StartWithoutItsBlockClosesTheDeviceAndQueuesNothing) {
    ASSERT_EQ(sound::open(input, window), 1);
    fake::clearCalls();
    // The size must equal that of the whole block, headers included, for the failure to hit the
    // allocation made by start.
    support::failArrayAllocations(kSoundBuffers * kRecordBytes);
    sound::start(input);
    // No header exists yet, so there is nothing to stop, reset or unprepare; the close alone
    // undoes the open.
    EXPECT_EQ(waveInCalls(), std::vector<std::string>{"waveInClose -> 0"});
    expectClosed(input);

    fake::clearCalls();
    sound::stop(input);
    EXPECT_TRUE(waveInCalls().empty());
}

TEST_F(SoundTest, StopHandsBackEveryBufferAndClosesOnceOnly) {
    startRecording();
    sound::stop(input);
    EXPECT_EQ(waveInCalls(), stopSequence());
    expectClosed(input);
    // The reset's buffers come back as messages; the guard absorbs them.
    EXPECT_EQ(fake::postedCount(), kSoundBuffers);

    fake::clearCalls();
    sound::stop(input);
    // Looks at the whole log, not just the wave-in calls: a repeated stop must not reach the port
    // at all.
    EXPECT_TRUE(fake::calls().empty());

    // These messages are handled after the stop, when input.block is already null. Each still
    // invalidates the window, but none may put its buffer back on the device.
    EXPECT_EQ(pumpMessages(), kSoundBuffers);
    EXPECT_TRUE(waveInCalls().empty());
    EXPECT_EQ(fake::countCalls("invalidateWindow"), kSoundBuffers);
}

TEST_F(SoundTest, StartAndStopWithoutASuccessfulOpenDoNothing) {
    struct Case {
        const char* what;
        bool tryOpen;
    };
    for (const Case& c : {Case{"never opened", false}, Case{"open failed", true}}) {
        SCOPED_TRACE(c.what);
        restartSound();
        if (c.tryOpen) {
            fake::scriptWaveIn(fake::WaveInCall::open, {2});
            ASSERT_EQ(sound::open(input, window), 0);
        }
        // Cleared after the failed open, whose own call would otherwise be in the log.
        fake::clearCalls();
        sound::start(input);
        sound::stop(input);
        sound::stop(input);
        EXPECT_TRUE(fake::calls().empty());
        expectClosed(input);
    }
}

TEST_F(SoundTest, CallbackPostsOnlyFilledBuffers) {
    port::WaveHeader header;
    struct Case {
        unsigned message;
        int posted;
    };
    for (const Case& c : {Case{WIM_OPEN, 0}, Case{WIM_CLOSE, 0}, Case{WIM_DATA, 1}}) {
        SCOPED_TRACE(c.message);
        fake::clearCalls();
        // The window travels as the callback's instance argument, which is why a null device is
        // enough here.
        soundInputCallback(nullptr, c.message, reinterpret_cast<uintptr_t>(window),
                           reinterpret_cast<uintptr_t>(&header), 0);
        EXPECT_EQ(fake::postedCount(), c.posted);
        port::Message message;
        if (c.posted == 1) {
            ASSERT_NE(port::peekMessage(message, window, WM_AUDIOBLOCK, WM_AUDIOBLOCK, PM_REMOVE), 0);
            EXPECT_EQ(message.window, window);
            EXPECT_EQ(message.wParam, 0u);
            EXPECT_EQ(message.lParam, reinterpret_cast<intptr_t>(&header));
        }
    }
}

TEST_F(SoundTest, BuffersCompletedOnTheServiceThreadArriveInOrder) {
    startRecording();
    // The callback runs on another thread but does no more than post, so the blocks are picked up
    // here on the test's thread.
    fake::deliverCallbacksOnOtherThread(true);
    ASSERT_EQ(fake::completeBuffers(3), 3);
    EXPECT_TRUE(fake::lastCallbackOnOtherThread());
    for (int i = 0; i < 3; ++i) {
        port::Message message;
        // The messages are taken but not dispatched, so no buffer is handled or queued again while
        // the order is checked. Start queued the slots in order, so message i must carry slot i.
        ASSERT_NE(port::peekMessage(message, window, WM_AUDIOBLOCK, WM_AUDIOBLOCK, PM_REMOVE), 0);
        EXPECT_EQ(message.lParam, reinterpret_cast<intptr_t>(input.slots[i]));
    }
}

TEST(SampleHistory, AllocatedZeroFilledAndFreed) {
    // This test doesn't use the fixture, so it resets the fakes itself.
    fake::resetAll();
    int16_t* history = nullptr;
    ASSERT_EQ(sampleHistoryAllocate(history), 0);
    ASSERT_NE(history, nullptr);
    // Makes every sample 0x5A5A, so that any sample kept by the second allocation shows up as
    // non-zero.
    std::memset(history, 0x5A, kHistorySamples * sizeof(int16_t));
    // A second start-up must not keep the old samples.
    ASSERT_EQ(sampleHistoryAllocate(history), 0);
    for (int i = 0; i < kHistorySamples; ++i) ASSERT_EQ(history[i], 0) << i;
    sampleHistoryFree(history);
    EXPECT_EQ(history, nullptr);
    // Freeing twice is allowed, because the first call leaves the pointer null.
    sampleHistoryFree(history);
    EXPECT_EQ(history, nullptr);

    support::failArrayAllocations(kHistorySamples * sizeof(int16_t));
    EXPECT_EQ(sampleHistoryAllocate(history), -1);
    EXPECT_EQ(history, nullptr);
}

}  // namespace
