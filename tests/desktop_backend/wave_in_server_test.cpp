// The desktop wave-in service against a real PulseAudio server of its own
// (sound_server.h) that goes away, is held still or is not
// there yet: killed and started again, its source unloaded and loaded
// again, stopped with SIGSTOP at the open or while recording, missing at the
// open, or replaced by a socket that never answers. The buffers a core keeps
// queued must complete in the order queued, none lost and none twice,
// across every loss; the open, stop, reset and close must return at once
// whatever the server does, and leave nothing running.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/port.h"
#include "sound_server.h"

namespace {

using namespace std::chrono_literals;
using backend_test::pactl;
using backend_test::pactlOutput;
using backend_test::SoundServer;

constexpr int kBuffers = 8;
constexpr uint32_t kInQueue = 0x10;
// Bounds of waits, far above what they take.
constexpr auto kFillingBound = 15s;
// What the open and the close are given, whatever the server does: what the
// program has to end in, and far below any wait on a server (3 s or more).
constexpr auto kCloseBound = 1s;

void unloadSources() { EXPECT_TRUE(pactl("unload-module module-pipe-source")); }

void loadSources() {
    const std::string lines = backend_test::sourceLines();
    size_t at = 0;
    while (at < lines.size()) {
        const size_t end = lines.find('\n', at);
        EXPECT_TRUE(pactl(lines.substr(at, end - at)));
        at = end + 1;
    }
}

// Threads of this process whose name begins with `prefix`.
size_t threadsNamed(const std::string& prefix) {
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            char name[64] = {};
            if (FILE* comm = std::fopen((std::string("/proc/self/task/") + entry->d_name + "/comm").c_str(), "r")) {
                if (std::fgets(name, sizeof name, comm) != nullptr && std::string(name).rfind(prefix, 0) == 0) {
                    ++count;
                }
                std::fclose(comm);
            }
        }
        closedir(tasks);
    }
    return count;
}

// A joined thread can still be listed for a moment: the join returns when
// the thread is done with the process's memory, before the kernel lets go of
// the task. A thread that outlives its join by 2 s was never joined.
bool threadsGone(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (threadsNamed(prefix) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A thread names itself once it runs.
bool threadAppears(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (threadsNamed(prefix) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A socket at the server's address that takes connections and never
// answers, like a server that hangs while starting.
class SilentServer {
public:
    explicit SilentServer(const std::string& path) : path_(path) {
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        unlink(path.c_str());
        bound_ = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener_, 8) == 0;
    }

    ~SilentServer() { close(); }

    bool bound() const { return bound_; }

    // Whether someone connected within the bound; the connection is kept.
    bool connected(int boundMs) {
        pollfd waiting{listener_, POLLIN, 0};
        if (poll(&waiting, 1, boundMs) != 1) {
            return false;
        }
        accepted_ = accept(listener_, nullptr, nullptr);
        return accepted_ >= 0;
    }

    void close() {
        for (int* fd : {&accepted_, &listener_}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
        unlink(path_.c_str());
    }

private:
    std::string path_;
    int listener_ = -1;
    int accepted_ = -1;
    bool bound_ = false;
};

// What the service reported, in order.
struct Reports {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<unsigned> messages;
    std::vector<port::WaveHeader*> completed;
    std::deque<port::WaveHeader*> pending;  // completed, not yet queued again
};

void report(port::WaveIn, unsigned message, uintptr_t instance, uintptr_t param1, uintptr_t) {
    auto* reports = reinterpret_cast<Reports*>(instance);
    {
        std::lock_guard<std::mutex> hold(reports->lock);
        reports->messages.push_back(message);
        if (message == WIM_DATA) {
            auto* header = reinterpret_cast<port::WaveHeader*>(param1);
            reports->completed.push_back(header);
            reports->pending.push_back(header);
        }
    }
    reports->arrived.notify_all();
}

class WaveInServer : public testing::Test {
protected:
    void SetUp() override {
        server_.start();
        if (!HasFatalFailure()) {
            openAndStart();
        }
    }

    // The open, the eight buffers queued and the start, as the core makes
    // them; none of it may wait on the server.
    void openAndStart() {
        const auto began = std::chrono::steady_clock::now();
        const port::WaveFormat format{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
        ASSERT_EQ(port::waveInOpen(&device_, WAVE_MAPPER, &format, report, reinterpret_cast<uintptr_t>(&reports_),
                                   CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        for (Buffer& buffer : buffers_) {
            buffer.header.lpData = buffer.data;
            buffer.header.dwBufferLength = sizeof buffer.data;
            queue(&buffer.header);
        }
        ASSERT_EQ(port::waveInStart(device_), MMSYSERR_NOERROR);
        const auto took = std::chrono::steady_clock::now() - began;
        std::printf("open, queue and start took %.1f ms\n", std::chrono::duration<double, std::milli>(took).count());
        EXPECT_LT(took, kCloseBound) << "the open waited on the server";
        // So that the checks for threads left behind can see it at all.
        ASSERT_TRUE(threadAppears("sound-keeper"));
    }

    // Reset and close, timed: the shutdown's path.
    std::chrono::steady_clock::duration resetAndClose() {
        const auto began = std::chrono::steady_clock::now();
        port::waveInReset(device_);
        EXPECT_EQ(port::waveInClose(device_), MMSYSERR_NOERROR);
        device_ = nullptr;
        const auto took = std::chrono::steady_clock::now() - began;
        std::printf("reset and close took %.1f ms\n", std::chrono::duration<double, std::milli>(took).count());
        return took;
    }

    void TearDown() override {
        if (device_ != nullptr) {
            port::waveInReset(device_);
            port::waveInClose(device_);
        }
    }

    void queue(port::WaveHeader* header) {
        ASSERT_EQ(port::waveInPrepareHeader(device_, header, sizeof(port::WaveHeader)), MMSYSERR_NOERROR);
        ASSERT_EQ(port::waveInAddBuffer(device_, header, sizeof(port::WaveHeader)), MMSYSERR_NOERROR);
    }

    // Plays the core for a while: every completed buffer is queued again,
    // until `count` buffers have completed or the time is up.
    bool recordUntil(size_t count, std::chrono::steady_clock::duration bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        std::unique_lock<std::mutex> hold(reports_.lock);
        while (reports_.completed.size() < count) {
            if (!reports_.pending.empty()) {
                port::WaveHeader* header = reports_.pending.front();
                reports_.pending.pop_front();
                hold.unlock();
                queue(header);
                hold.lock();
                continue;
            }
            if (reports_.arrived.wait_until(hold, deadline) == std::cv_status::timeout) {
                return false;
            }
        }
        return true;
    }

    void recordFor(std::chrono::steady_clock::duration stretch) { recordUntil(SIZE_MAX, stretch); }

    size_t completedCount() {
        std::lock_guard<std::mutex> hold(reports_.lock);
        return reports_.completed.size();
    }

    // Queued in slot order and each queued again once completed, the
    // buffers complete in the cycle 0, 1, ..., 7, 0, ...: a buffer lost or
    // reported twice breaks it.
    void expectCycle() {
        std::lock_guard<std::mutex> hold(reports_.lock);
        for (size_t k = 0; k < reports_.completed.size(); ++k) {
            ASSERT_EQ(reports_.completed[k], &buffers_[k % kBuffers].header) << "report " << k;
        }
    }

    // Stop or reset hands back what is queued; then close; nothing of the
    // service runs after.
    void endWith(unsigned (*end)(port::WaveIn)) {
        end(device_);
        for (const Buffer& buffer : buffers_) {
            EXPECT_EQ(buffer.header.dwFlags & kInQueue, 0u) << "a buffer still queued after the stop";
        }
        {
            std::lock_guard<std::mutex> hold(reports_.lock);
            reports_.pending.clear();
        }
        expectCycle();
        ASSERT_EQ(port::waveInClose(device_), MMSYSERR_NOERROR);
        device_ = nullptr;
        std::lock_guard<std::mutex> hold(reports_.lock);
        EXPECT_EQ(reports_.messages.back(), WIM_CLOSE);
        EXPECT_TRUE(threadsGone("sound-keeper")) << "the service's thread outlived it";
    }

    struct Buffer {
        char data[2048];
        port::WaveHeader header{};
    };

    SoundServer server_;
    Reports reports_;
    Buffer buffers_[kBuffers];
    port::WaveIn device_ = nullptr;
};

struct LossCase {
    const char* name;
    std::function<void(SoundServer&)> lose;
    std::function<void(SoundServer&)> restore;
};

void PrintTo(const LossCase& loss, std::ostream* out) { *out << loss.name; }

class WaveInLoss : public WaveInServer, public testing::WithParamInterface<LossCase> {};

TEST_P(WaveInLoss, FillingResumesInOrderOnceTheInputIsBack) {
    ASSERT_TRUE(recordUntil(2 * kBuffers, kFillingBound)) << "no recording at first";
    GetParam().lose(server_);
    ASSERT_EQ(pactlOutput("list short sources"), "") << "a source is left to move the stream to";
    recordFor(1s);
    GetParam().restore(server_);
    const size_t before = completedCount();
    ASSERT_TRUE(recordUntil(before + 2 * kBuffers, kFillingBound)) << "recording did not come back";
    endWith(port::waveInReset);
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, WaveInLoss,
    testing::Values(LossCase{"serverKilledAndStartedAgain", [](SoundServer& server) { server.kill(); },
                             [](SoundServer& server) { server.start(); }},
                    LossCase{"everySourceUnloadedAndLoadedAgain", [](SoundServer&) { unloadSources(); },
                             [](SoundServer&) { loadSources(); }}),
    [](const testing::TestParamInfo<LossCase>& param) { return param.param.name; });

struct EndCase {
    const char* name;
    unsigned (*end)(port::WaveIn);
};

void PrintTo(const EndCase& end, std::ostream* out) { *out << end.name; }

class WaveInEndWhileReopening : public WaveInServer, public testing::WithParamInterface<EndCase> {};

// With the server gone the service keeps trying to reopen; ending it then
// hands every buffer back and closes, and a server that comes back later
// finds nothing of it still trying.
TEST_P(WaveInEndWhileReopening, HandsBackClosesAndLeavesNothingBehind) {
    ASSERT_TRUE(recordUntil(kBuffers, kFillingBound)) << "no recording at first";
    server_.kill();
    recordFor(1500ms);
    endWith(GetParam().end);
    const size_t messages = reports_.messages.size();
    server_.start();
    std::this_thread::sleep_for(1500ms);
    std::lock_guard<std::mutex> hold(reports_.lock);
    EXPECT_EQ(reports_.messages.size(), messages) << "a report after the close";
}

INSTANTIATE_TEST_SUITE_P(Desktop, WaveInEndWhileReopening,
                         testing::Values(EndCase{"reset", port::waveInReset}, EndCase{"stop", port::waveInStop}),
                         [](const testing::TestParamInfo<EndCase>& param) { return param.param.name; });

// A server that takes the connection and never answers keeps the service
// waiting to reopen; the caller's thread is not held by it: stop, queueing
// and start return at once, and recording begins once a real server is back.
TEST_F(WaveInServer, WaitingOnASilentServerHoldsUpNoCaller) {
    ASSERT_TRUE(recordUntil(kBuffers, kFillingBound)) << "no recording at first";
    server_.kill();
    SilentServer silent(backend_test::serverSocket());
    ASSERT_TRUE(silent.bound());
    // Attempts come at least once a second.
    ASSERT_TRUE(silent.connected(5000)) << "no attempt to reopen";
    auto stopped = std::async(std::launch::async, [this] {
        port::waveInStop(device_);
        for (Buffer& buffer : buffers_) {
            queue(&buffer.header);
        }
        return port::waveInStart(device_);
    });
    const bool returned = stopped.wait_for(5s) == std::future_status::ready;
    silent.close();
    ASSERT_TRUE(returned) << "the caller waited on the server";
    ASSERT_EQ(stopped.get(), MMSYSERR_NOERROR);
    expectCycle();
    {
        std::lock_guard<std::mutex> hold(reports_.lock);
        reports_.completed.clear();
        reports_.pending.clear();
    }
    server_.start();
    ASSERT_TRUE(recordUntil(2 * kBuffers, kFillingBound)) << "recording did not begin once the server was back";
    endWith(port::waveInReset);
}

// Closing while the service waits on a server that takes the connection and
// never answers returns at once, leaves
// no thread behind and reports nothing after the close.
TEST_F(WaveInServer, ClosingWhileTheServerNeverAnswersReturnsAtOnce) {
    ASSERT_TRUE(recordUntil(kBuffers, kFillingBound)) << "no recording at first";
    server_.kill();
    SilentServer silent(backend_test::serverSocket());
    ASSERT_TRUE(silent.bound());
    ASSERT_TRUE(silent.connected(5000)) << "no attempt to reopen";
    EXPECT_LT(resetAndClose(), kCloseBound) << "the close waited on the server";
    EXPECT_TRUE(threadsGone("sound-keeper")) << "the service's thread outlived it";
    size_t messages = 0;
    {
        std::lock_guard<std::mutex> hold(reports_.lock);
        ASSERT_EQ(reports_.messages.back(), WIM_CLOSE);
        messages = reports_.messages.size();
    }
    silent.close();
    server_.start();
    std::this_thread::sleep_for(1500ms);
    std::lock_guard<std::mutex> hold(reports_.lock);
    EXPECT_EQ(reports_.messages.size(), messages) << "a report after the close";
}

// Held still while recording: nothing completes meanwhile, and then either
// recording goes on in order once the server is let go, or the service is
// reset and closed at once while the server is still held.
struct HeldCase {
    const char* name;
    bool letGo;
};

void PrintTo(const HeldCase& held, std::ostream* out) { *out << held.name; }

class WaveInHeldStill : public WaveInServer, public testing::WithParamInterface<HeldCase> {};

TEST_P(WaveInHeldStill, EndsAtOnceOrGoesOnInOrder) {
    ASSERT_TRUE(recordUntil(kBuffers, kFillingBound)) << "no recording at first";
    server_.freeze();
    recordFor(1500ms);
    if (GetParam().letGo) {
        server_.thaw();
        const size_t before = completedCount();
        ASSERT_TRUE(recordUntil(before + 2 * kBuffers, kFillingBound)) << "recording did not go on";
        endWith(port::waveInReset);
        return;
    }
    expectCycle();
    EXPECT_LT(resetAndClose(), kCloseBound) << "the close waited on the held server";
    EXPECT_TRUE(threadsGone("sound-keeper")) << "the service's thread outlived it";
    std::lock_guard<std::mutex> hold(reports_.lock);
    EXPECT_EQ(reports_.messages.back(), WIM_CLOSE);
}

INSTANTIATE_TEST_SUITE_P(Desktop, WaveInHeldStill,
                         testing::Values(HeldCase{"letGo", true}, HeldCase{"closedWhileHeld", false}),
                         [](const testing::TestParamInfo<HeldCase>& param) { return param.param.name; });

// The server is not ready when the service opens: held still, or not there
// at all. The open returns at once, and recording begins once it answers
// (let go, or started); or the service closes at once while it still does
// not.
struct AtOpenCase {
    const char* name;
    std::function<void(SoundServer&)> before;
    std::function<void(SoundServer&)> after;  // null: closed while still so
};

void PrintTo(const AtOpenCase& open, std::ostream* out) { *out << open.name; }

class WaveInAtOpen : public WaveInServer, public testing::WithParamInterface<AtOpenCase> {
protected:
    void SetUp() override {}
};

TEST_P(WaveInAtOpen, OpensAtOnceAndRecordsOnceTheServerAnswers) {
    GetParam().before(server_);
    ASSERT_NO_FATAL_FAILURE(openAndStart());
    recordFor(1500ms);
    EXPECT_EQ(completedCount(), 0u) << "buffers completed with no server answering";
    if (!GetParam().after) {
        EXPECT_LT(resetAndClose(), kCloseBound) << "the close waited on the server";
        EXPECT_TRUE(threadsGone("sound-keeper")) << "the service's thread outlived it";
        return;
    }
    const auto began = std::chrono::steady_clock::now();
    GetParam().after(server_);
    ASSERT_TRUE(recordUntil(2 * kBuffers, kFillingBound)) << "no recording once the server answered";
    std::printf("recording %.1f s after the server answered\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    endWith(port::waveInReset);
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, WaveInAtOpen,
    testing::Values(
        AtOpenCase{"heldStillThenLetGo", [](SoundServer& server) { server.start(); server.freeze(); },
                   [](SoundServer& server) { server.thaw(); }},
        AtOpenCase{"heldStillAndClosed", [](SoundServer& server) { server.start(); server.freeze(); }, nullptr},
        AtOpenCase{"missingThenStarted", [](SoundServer&) {}, [](SoundServer& server) { server.start(); }},
        AtOpenCase{"missingAndClosed", [](SoundServer&) {}, nullptr}),
    [](const testing::TestParamInfo<AtOpenCase>& param) { return param.param.name; });

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new backend_test::SoundEnvironment);

}  // namespace
