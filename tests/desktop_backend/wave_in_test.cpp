// The desktop backend's wave-in service, recording a known signal from a
// sound server of its own (sound_server.h): buffers filled in the order
// queued with consecutive sound, one report per full buffer, every queued
// buffer handed back by stop or reset, and the service's errors.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "sound_server.h"
#include "platform/port.h"

namespace {

// Results the tests expect from the service's calls. kDone is a bit in dwFlags and is tested with
// a mask, so other bits may be set beside it.
constexpr unsigned kBadFormat = 32;
constexpr unsigned kStillPlaying = 33;
constexpr unsigned kUnprepared = 34;
constexpr uint32_t kDone = 0x1;

// Filled by the service's callback and read by the test, so both vectors are touched only under
// the lock. The done list holds addresses of headers owned by the test's buffers.
struct Reports {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<unsigned> messages;
    std::vector<port::WaveHeader*> done;

    // Returns at once if enough reports are already in, and false after 15 s. More reports than
    // asked for also pass, so a test that must rule out extras compares the size itself.
    bool waitForDone(size_t count) {
        std::unique_lock<std::mutex> hold(lock);
        return arrived.wait_for(hold, std::chrono::seconds(15), [&] { return done.size() >= count; });
    }
};

// The instance value is the address of the Reports given to waveInOpen. param1 is read as a header
// only for WIM_DATA.
void report(port::WaveIn, unsigned message, uintptr_t instance, uintptr_t param1, uintptr_t) {
    auto* reports = reinterpret_cast<Reports*>(instance);
    {
        std::lock_guard<std::mutex> hold(reports->lock);
        reports->messages.push_back(message);
        if (message == WIM_DATA) {
            reports->done.push_back(reinterpret_cast<port::WaveHeader*>(param1));
        }
    }
    reports->arrived.notify_all();
}

// One channel of 16-bit samples makes 2 bytes a frame, and 22050 frames a second make 44100 bytes
// a second.
port::WaveFormat recordingFormat() {
    return port::WaveFormat{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
}

// The header points into the vector's storage, so data must not be resized once the buffer is
// built. The service is given the header's address, so the whole object must stay in place while
// queued.
struct Buffer {
    std::vector<char> data;
    port::WaveHeader header;
    explicit Buffer(size_t bytes = 2048) : data(bytes) {
        header.lpData = data.data();
        header.dwBufferLength = static_cast<uint32_t>(data.size());
    }
    // Copies the two bytes out instead of casting the char pointer, which avoids alignment and
    // aliasing trouble. Sample 3 is bytes 6 and 7; the index is not checked.
    int16_t sample(size_t i) const {
        int16_t value = 0;
        std::memcpy(&value, data.data() + 2 * i, 2);
        return value;
    }
};

// Where in the recording (modulo its period) a buffer's first sample lies, or -1.
long positionInRecording(const Buffer& buffer) {
    for (long n = 0; n < 30011; ++n) {  // the recording repeats after that
        bool match = true;
        // Sixteen samples in a row decide a match, so a buffer needs at least 32 bytes. The first
        // mismatch ends the comparison and moves on to the next offset.
        for (size_t i = 0; i < 16 && match; ++i) {
            match = buffer.sample(i) == backend_test::recordedSample(n + static_cast<long>(i));
        }
        if (match) {
            return n;
        }
    }
    return -1;
}

// Gives each test a server and an open device that is not yet started. Buffers local to a test are
// gone before TearDown runs, so a test has to get them handed back before it ends.
class WaveIn : public testing::Test {
protected:
    void SetUp() override {
        server_.start();
        // A fatal assertion inside start() returns only from start(), so SetUp has to stop here by
        // itself.
        ASSERT_FALSE(HasFatalFailure());
        const port::WaveFormat format = recordingFormat();
        ASSERT_EQ(port::waveInOpen(&device_, WAVE_MAPPER, &format, report, reinterpret_cast<uintptr_t>(&reports_),
                                   CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }

    void TearDown() override {
        // Null when the open did not succeed or the test closed the device itself.
        if (device_ != nullptr) {
            // The close is refused while a buffer is queued, so the reset comes first.
            port::waveInReset(device_);
            EXPECT_EQ(port::waveInClose(device_), MMSYSERR_NOERROR);
        }
    }

    void queue(Buffer& buffer) {
        ASSERT_EQ(port::waveInPrepareHeader(device_, &buffer.header, sizeof(port::WaveHeader)), MMSYSERR_NOERROR);
        ASSERT_EQ(port::waveInAddBuffer(device_, &buffer.header, sizeof(port::WaveHeader)), MMSYSERR_NOERROR);
    }

    backend_test::SoundServer server_;
    port::WaveIn device_ = nullptr;
    Reports reports_;
};

class BufferFill : public WaveIn, public testing::WithParamInterface<size_t> {};

// The server hands over about 1024 samples at a time; buffers of other
// sizes take them across the chunk boundaries without a gap or a repeat.
TEST_P(BufferFill, BuffersFillInTheOrderQueuedWithConsecutiveSound) {
    const size_t bytes = GetParam();
    std::vector<Buffer> buffers;
    // The header addresses go to the service, so the vector must not reallocate after queueing;
    // all six are built before the first is queued.
    buffers.reserve(6);
    for (int k = 0; k < 6; ++k) {
        buffers.emplace_back(bytes);
    }
    for (Buffer& buffer : buffers) {
        queue(buffer);
    }
    ASSERT_EQ(port::waveInStart(device_), MMSYSERR_NOERROR);
    ASSERT_TRUE(reports_.waitForDone(buffers.size()));
    port::waveInStop(device_);
    std::lock_guard<std::mutex> hold(reports_.lock);
    // Only the first buffer is searched for. The rest must follow from it: with 500 bytes, or 250
    // samples, sample 10 of buffer 2 has to be recording sample first + 510.
    const long first = positionInRecording(buffers[0]);
    ASSERT_GE(first, 0) << "the first buffer is not a stretch of the recording";
    const size_t samples = bytes / 2;
    for (size_t k = 0; k < buffers.size(); ++k) {
        EXPECT_EQ(reports_.done[k], &buffers[k].header) << "report " << k;
        EXPECT_EQ(buffers[k].header.dwBytesRecorded, bytes);
        EXPECT_NE(buffers[k].header.dwFlags & kDone, 0u);
        for (size_t i = 0; i < samples; ++i) {
            ASSERT_EQ(buffers[k].sample(i),
                      backend_test::recordedSample(first + static_cast<long>(samples * k + i)))
                << "buffer " << k << " sample " << i;
        }
    }
}

// 2048 bytes are 1024 samples, about one chunk; 500 bytes are 250, several buffers to a chunk;
// 3000 bytes are 1500, more than one chunk for each buffer.
INSTANTIATE_TEST_SUITE_P(Desktop, BufferFill, testing::Values(size_t{2048}, size_t{500}, size_t{3000}));

struct HandBackCase {
    const char* name;
    unsigned (*call)(port::WaveIn);
    bool started;
};

class HandBack : public WaveIn, public testing::WithParamInterface<HandBackCase> {};

// Every queued buffer comes back, reported once, in queue order, and may
// then be unprepared and the device closed.
TEST_P(HandBack, EveryQueuedBufferIsReportedDone) {
    std::vector<Buffer> buffers(8);
    for (Buffer& buffer : buffers) {
        queue(buffer);
    }
    if (GetParam().started) {
        ASSERT_EQ(port::waveInStart(device_), MMSYSERR_NOERROR);
    }
    // Eight buffers hold 8192 samples, about 0.37 s of sound, and this call directly follows the
    // start, so it comes while buffers are still queued.
    GetParam().call(device_);
    ASSERT_TRUE(reports_.waitForDone(buffers.size()));
    {
        std::lock_guard<std::mutex> hold(reports_.lock);
        // The wait accepts a surplus, so the exact size is what catches a buffer reported twice by
        // now.
        ASSERT_EQ(reports_.done.size(), buffers.size());
        for (size_t k = 0; k < buffers.size(); ++k) {
            EXPECT_EQ(reports_.done[k], &buffers[k].header) << "report " << k;
        }
    }
    for (Buffer& buffer : buffers) {
        EXPECT_EQ(port::waveInUnprepareHeader(device_, &buffer.header, sizeof(port::WaveHeader)), MMSYSERR_NOERROR);
    }
}

INSTANTIATE_TEST_SUITE_P(Desktop, HandBack,
                         testing::Values(HandBackCase{"resetWhileRecording", port::waveInReset, true},
                                         HandBackCase{"stopWhileRecording", port::waveInStop, true},
                                         HandBackCase{"resetBeforeStart", port::waveInReset, false}),
                         [](const testing::TestParamInfo<HandBackCase>& param) { return param.param.name; });

// Each refused call must leave the buffer queued, or the next one would not be refused with the
// same code.
TEST_F(WaveIn, AQueuedBufferCannotBeUnpreparedNorTheDeviceClosed) {
    Buffer buffer;
    queue(buffer);
    EXPECT_EQ(port::waveInUnprepareHeader(device_, &buffer.header, sizeof(port::WaveHeader)), kStillPlaying);
    EXPECT_EQ(port::waveInClose(device_), kStillPlaying);
    EXPECT_EQ(port::waveInAddBuffer(device_, &buffer.header, sizeof(port::WaveHeader)), kStillPlaying);
    port::waveInReset(device_);  // handed back while the buffer still lives
}

TEST_F(WaveIn, AnUnpreparedBufferIsNotQueued) {
    Buffer buffer;
    EXPECT_EQ(port::waveInAddBuffer(device_, &buffer.header, sizeof(port::WaveHeader)), kUnprepared);
}

TEST_F(WaveIn, OpenAndCloseAreReportedThroughTheCallback) {
    ASSERT_EQ(port::waveInClose(device_), MMSYSERR_NOERROR);
    // Keeps TearDown from closing the device a second time.
    device_ = nullptr;
    std::lock_guard<std::mutex> hold(reports_.lock);
    // Compared without waiting, so both reports must have arrived by the time waveInClose returns,
    // with nothing between them.
    EXPECT_EQ(reports_.messages, (std::vector<unsigned>{WIM_OPEN, WIM_CLOSE}));
}

struct FormatCase {
    const char* name;
    port::WaveFormat format;
};

// Does not build on WaveIn, so no server is started for these cases: the format has to be refused
// without one.
class WaveInFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(WaveInFormat, OnlyTheRecordingFormatOpens) {
    port::WaveIn device = nullptr;
    Reports reports;
    EXPECT_EQ(port::waveInOpen(&device, WAVE_MAPPER, &GetParam().format, report,
                               reinterpret_cast<uintptr_t>(&reports), CALLBACK_FUNCTION),
              kBadFormat);
    EXPECT_EQ(device, nullptr);
}

// The byte rate and frame size agree with the other fields in each case, such as 22050 * 4 = 88200
// for stereo, so the refusal cannot come from inconsistent numbers.
INSTANTIATE_TEST_SUITE_P(
    Desktop, WaveInFormat,
    testing::Values(FormatCase{"stereo", port::WaveFormat{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0}},
                    FormatCase{"otherRate", port::WaveFormat{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0}},
                    FormatCase{"eightBit", port::WaveFormat{WAVE_FORMAT_PCM, 1, 22050, 22050, 1, 8, 0}},
                    FormatCase{"notPcm", port::WaveFormat{3, 1, 22050, 88200, 4, 32, 0}}),
    [](const testing::TestParamInfo<FormatCase>& param) { return param.param.name; });

}  // namespace
