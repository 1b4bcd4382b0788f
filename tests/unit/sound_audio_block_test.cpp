/*
 * Tests what happens when the sound input reports a filled buffer: the samples go into the
 * history, the buffer is queued again, the spectrum is analysed and the window repainted. A fake
 * recording service completes buffers and posts messages, which the tests take from the queue and
 * hand to the handler or dispatch. Input, history, levels and mask are shared through the fixture,
 * so loops over cases restart the sound first. Results for the fake must be scripted before
 * recording starts, and the call log is cleared just before the step whose calls are checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio/sound_input.h"
#include "audio/spectrum_bars.h"
#include "image/picture_size.h"
#include "tests/fake/fake_log.h"
#include "tests/fake/fake_wave_in.h"
#include "tests/fake/fake_window_system.h"
#include "tests/support/test_tone.h"
#include "tests/unit/sound_fixture.h"

namespace {

// A sample is a 16-bit value, two bytes of the buffer.
constexpr int kSamplesPerBuffer = kSoundBufferBytes / 2;

// Each slot's data says which slot and which sample it is, so a history
// that is shifted, reversed or copied from the wrong slot shows up.
int16_t marker(int slot, int sample) { return static_cast<int16_t>(slot * 1024 + sample); }

// Writes straight into the slots' own memory, so it is used once recording has started and before
// a block is handled. Markers stay distinct while a buffer holds at most 1024 samples: slot 1
// starts at 1024, right after slot 0's sample 1023.
void markSlots(const AudioInput& input) {
    for (int slot = 0; slot < kSoundBuffers; ++slot) {
        auto* samples = reinterpret_cast<int16_t*>(input.slots[slot]->lpData);
        for (int k = 0; k < kSamplesPerBuffer; ++k) samples[k] = marker(slot, k);
    }
}

// Silence makes the outcome predictable: the levels then depend on their starting value and on how
// many analyses have run.
void silenceSlots(const AudioInput& input) {
    for (port::WaveHeader* slot : input.slots) std::fill_n(slot->lpData, kSoundBufferBytes, 0);
}

// Completes buffers through the fake up to and including `slot` and hands
// the messages of the earlier ones to nobody, as if they had been handled.
port::WaveHeader* completeUpTo(port::Window window, int slot) {
    // For slot 3 this completes four buffers and removes four messages; the last one removed
    // carries slot 3's header in lParam. EXPECT is used because the ASSERT macros cannot be used
    // in a function that returns a value.
    EXPECT_EQ(fake::completeBuffers(slot + 1), slot + 1);
    port::Message message;
    for (int i = 0; i <= slot; ++i) {
        EXPECT_NE(port::peekMessage(message, window, WM_AUDIOBLOCK, WM_AUDIOBLOCK, PM_REMOVE), 0);
    }
    return reinterpret_cast<port::WaveHeader*>(message.lParam);
}

TEST_F(SoundTest, HistoryHoldsTheEightBuffersOldestFirst) {
    struct Case {
        const char* what;
        int completed;  // -1: a header that matches no slot
        int order[kSoundBuffers];
    };
    // The slots form a ring. The completed one is the newest, so the oldest is the one after it:
    // slot 3 gives 4 to 7 and then 0 to 3. An unknown header is treated as if slot 0 had
    // completed.
    const Case cases[] = {
        {"slot 3", 3, {4, 5, 6, 7, 0, 1, 2, 3}},
        {"slot 7", 7, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"slot 0", 0, {1, 2, 3, 4, 5, 6, 7, 0}},
        {"no slot", -1, {1, 2, 3, 4, 5, 6, 7, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restartSound();
        startRecording();
        markSlots(input);

        // The handler queues this header, and its storage ends with the loop pass, so the input
        // has to be stopped before then.
        char foreignData[kSoundBufferBytes] = {};
        port::WaveHeader foreign;
        foreign.lpData = foreignData;
        foreign.dwBufferLength = kSoundBufferBytes;
        port::WaveHeader* header = c.completed >= 0 ? completeUpTo(window, c.completed) : &foreign;

        handBlock(header);
        for (int k = 0; k < kSoundBuffers; ++k) {
            for (int j = 0; j < kSamplesPerBuffer; j += 341) {
                ASSERT_EQ(history[k * kSamplesPerBuffer + j], marker(c.order[k], j))
                    << "history buffer " << k << " sample " << j;
            }
            // The stride of 341 may miss the end of a buffer, so the last sample is checked
            // separately.
            ASSERT_EQ(history[k * kSamplesPerBuffer + kSamplesPerBuffer - 1],
                      marker(c.order[k], kSamplesPerBuffer - 1));
        }
        // The foreign header was queued by the handler; the stop hands it back.
        sound::stop(input);
    }
}

TEST_F(SoundTest, HandledBlockIsQueuedAgainAnalysedOnceAndRepainted) {
    startRecording();
    silenceSlots(input);
    setAllLevels(100);
    port::WaveHeader* header = completeUpTo(window, 0);
    // Drops the calls made by starting and completing, leaving the handler's own.
    fake::clearCalls();

    handBlock(header);
    EXPECT_EQ(waveInCalls(), (std::vector<std::string>{"waveInPrepareHeader hdr0 -> 0", "waveInAddBuffer hdr0 -> 0"}));
    EXPECT_EQ(fake::queuedHeaders().back(), "hdr0");
    // The expected level is that of exactly one analysis of silence.
    for (int band = 0; band < kBandCount; ++band) EXPECT_EQ(level(band), levelAfterSilentAnalyses(100, 1)) << band;
    EXPECT_EQ(fake::countCalls("invalidateWindow"), 1);
    EXPECT_EQ(input.open, 1);
}

TEST_F(SoundTest, PiledUpBlocksAreOnlyHandedBack) {
    struct Case {
        int piled;  // messages queued behind the one dispatched
    };
    for (const Case& c : {Case{1}, Case{3}, Case{6}}) {
        SCOPED_TRACE(c.piled);
        restartSound();
        startRecording();
        silenceSlots(input);
        setAllLevels(100);
        // One message is dispatched by hand and the others wait behind it. With three piled up,
        // the handler must prepare and add hdr0 to hdr3 in that order, yet analyse and repaint
        // once.
        ASSERT_EQ(fake::completeBuffers(1 + c.piled), 1 + c.piled);
        fake::clearCalls();

        port::Message first;
        ASSERT_NE(port::peekMessage(first, window, WM_AUDIOBLOCK, WM_AUDIOBLOCK, PM_REMOVE), 0);
        port::dispatchMessage(first);

        EXPECT_EQ(fake::postedCount(), 0);
        std::vector<std::string> expected;
        for (int i = 0; i <= c.piled; ++i) {
            expected.push_back("waveInPrepareHeader hdr" + std::to_string(i) + " -> 0");
            expected.push_back("waveInAddBuffer hdr" + std::to_string(i) + " -> 0");
        }
        EXPECT_EQ(waveInCalls(), expected);
        // Every buffer is back with the service, so recording can go on.
        EXPECT_EQ(static_cast<int>(fake::queuedHeaders().size()), kSoundBuffers);
        EXPECT_EQ(level(0), levelAfterSilentAnalyses(100, 1));
        EXPECT_EQ(fake::countCalls("invalidateWindow"), 1);
    }
}

TEST_F(SoundTest, FailedHandBackStopsButTheAnalysisStillRuns) {
    struct Case {
        const char* what;
        std::vector<unsigned> prepare;
        std::vector<unsigned> add;
        bool addTried;
    };
    // Start uses the first eight results of each call.
    const std::vector<unsigned> startOk(kSoundBuffers, 0);
    // Builds a script of eight successes for the start followed by the given code, so the failure
    // falls on the ninth call, the one that hands the completed block back.
    auto then = [&](unsigned code) {
        std::vector<unsigned> results = startOk;
        results.push_back(code);
        return results;
    };
    const Case cases[] = {
        {"prepare fails", then(7), {}, false},
        {"add fails", {}, then(7), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restartSound();
        fake::scriptWaveIn(fake::WaveInCall::prepare, c.prepare);
        fake::scriptWaveIn(fake::WaveInCall::add, c.add);
        startRecording();
        silenceSlots(input);
        setAllLevels(100);
        port::WaveHeader* header = completeUpTo(window, 0);
        fake::clearCalls();

        handBlock(header);
        // A failed prepare must keep the add from being tried; either failure then leads to the
        // same shutdown, whose order is checked call by call.
        std::vector<std::string> expected = {"waveInPrepareHeader hdr0 -> " + std::string(c.addTried ? "0" : "7")};
        if (c.addTried) expected.push_back("waveInAddBuffer hdr0 -> 7");
        expected.insert(expected.end(), {"waveInStop -> 0", "waveInReset -> 0"});
        for (int i = 0; i < kSoundBuffers; ++i) {
            expected.push_back("waveInUnprepareHeader hdr" + std::to_string(i) + " -> 0");
        }
        expected.push_back("waveInClose -> 0");
        EXPECT_EQ(waveInCalls(), expected);
        EXPECT_EQ(input.open, 0);
        EXPECT_EQ(input.block, nullptr);
        EXPECT_EQ(level(0), levelAfterSilentAnalyses(100, 1));
        EXPECT_EQ(fake::countCalls("invalidateWindow"), 1);
        // The drain took one of the reset's messages and dropped it.
        EXPECT_EQ(fake::countCalls("peekMessage", {}, "WM_AUDIOBLOCK"), 1);
        // hdr0 was not queued again, so the reset returns the other seven buffers. The drain
        // removes one of their messages and six remain.
        EXPECT_EQ(fake::postedCount(), kSoundBuffers - 2);

        // The rest reach the guard: freed headers are never touched.
        fake::clearCalls();
        // The input is closed by now, so each leftover message causes a repaint but no wave call
        // and no analysis.
        EXPECT_EQ(pumpMessages(), kSoundBuffers - 2);
        EXPECT_TRUE(waveInCalls().empty());
        EXPECT_EQ(level(0), levelAfterSilentAnalyses(100, 1));
        EXPECT_EQ(fake::countCalls("invalidateWindow"), kSoundBuffers - 2);
    }
}

TEST_F(SoundTest, FailedHandBackDuringTheDrainStopsAndEndsIt) {
    // Nine successes put the failure on the tenth add.
    std::vector<unsigned> add(kSoundBuffers + 1, 0);  // start, then the dispatched block
    add.push_back(7);                                 // the first piled-up block
    fake::scriptWaveIn(fake::WaveInCall::add, add);
    startRecording();
    silenceSlots(input);
    setAllLevels(100);
    ASSERT_EQ(fake::completeBuffers(3), 3);
    fake::clearCalls();

    port::Message first;
    ASSERT_NE(port::peekMessage(first, window, WM_AUDIOBLOCK, WM_AUDIOBLOCK, PM_REMOVE), 0);
    port::dispatchMessage(first);

    const std::vector<std::string> calls = waveInCalls();
    // Guards the indexing below. Calls 0 and 1 hand back the dispatched hdr0; the drain's first
    // attempt, with hdr1, starts at 2.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[2], "waveInPrepareHeader hdr1 -> 0");
    EXPECT_EQ(calls[3], "waveInAddBuffer hdr1 -> 7");
    EXPECT_EQ(calls[4], "waveInStop -> 0");
    EXPECT_EQ(fake::callsStartingWith("waveInPrepareHeader hdr2").size(), 0u);
    EXPECT_EQ(input.open, 0);
    EXPECT_EQ(level(0), levelAfterSilentAnalyses(100, 1));
    EXPECT_EQ(fake::countCalls("invalidateWindow"), 1);
}

TEST_F(SoundTest, GuardAbsorbsBlocksWithoutHistoryOrOpenInput) {
    struct Case {
        const char* what;
        bool freeHistory;
        bool stop;
    };
    for (const Case& c : {Case{"history freed", true, false}, Case{"input stopped", false, true}}) {
        SCOPED_TRACE(c.what);
        restartSound();
        // The previous case may have freed the history, so it is allocated again before recording.
        ASSERT_EQ(sampleHistoryAllocate(history), 0);
        startRecording();
        setAllLevels(100);
        port::WaveHeader* header = completeUpTo(window, 0);
        // Freeing or stopping comes after the header was fetched, which imitates a message still
        // under way when its input or history goes.
        if (c.freeHistory) sampleHistoryFree(history);
        if (c.stop) sound::stop(input);
        fake::clearCalls();

        EXPECT_EQ(handBlock(header), 0);
        // The repaint is the one call allowed; no buffer is queued again, and the unchanged level
        // shows that no analysis ran.
        EXPECT_EQ(fake::calls(), std::vector<std::string>{"invalidateWindow " + fake::nameOf(window)});
        EXPECT_EQ(level(0), 100);
    }
}

// From open to shutdown with the service completing buffers on its own
// thread and the window procedure handling what it posts.
TEST_F(SoundTest, ToneRecordedOnTheServiceThreadLightsTheMask) {
    ASSERT_EQ(sound::open(input, window), 1);
    sound::start(input);
    ASSERT_EQ(input.open, 1);
    fake::deliverCallbacksOnOtherThread(true);
    // A loud tone in the middle of the spectrum, continuous across buffers.
    fake::setSampleSource(continuousTone(20000, 2000));

    int handled = 0;
    for (int round = 0; round < 12; ++round) {
        // The rounds complete 1, 2 and 3 buffers in turn, 24 in all, so single blocks and piled-up
        // ones both occur. The handler may swallow waiting messages itself, which is why the count
        // of handled messages is checked just for being above 0.
        ASSERT_EQ(fake::completeBuffers(round % 3 + 1), round % 3 + 1);
        handled += pumpMessages();
    }
    EXPECT_GT(handled, 0);
    EXPECT_EQ(static_cast<int>(fake::queuedHeaders().size()), kSoundBuffers);

    int lit = 0;
    int highest = 0;
    for (int band = 0; band < kBandCount; ++band) highest = std::max(highest, level(band));
    for (int32_t y = 0; y < kPictureHeight; ++y) {
        // Counts pixels whose third byte is set.
        for (int32_t x = 0; x < kPictureWidth; ++x) lit += mask.row(y)[3 * x + 2] != 0 ? 1 : 0;
    }
    EXPECT_GT(highest, 0);
    EXPECT_GT(lit, 0);

    sound::stop(input);
    sampleHistoryFree(history);
    fake::clearCalls();
    // Messages that the stop left behind arrive after the history is gone and must not reach the
    // recording service.
    pumpMessages();
    EXPECT_TRUE(waveInCalls().empty());
    EXPECT_FALSE(fake::waveInOpened());
}

}  // namespace
