// The desktop wave-in service against a real PulseAudio server of its own
// (a null sink, and a remap source of its monitor as the default source, as
// the end-to-end rig has it) that goes away while recording: killed and
// started again, or every source unloaded and loaded again, or held still
// while the service reopens. The buffers a core keeps queued must complete
// in the order queued, none lost and none twice, across every loss; stop,
// reset and close must work, and leave nothing running, while the input is
// being reopened.
#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/port.h"
#include "scratch_directory.h"

namespace {

using namespace std::chrono_literals;

constexpr int kBuffers = 8;
constexpr uint32_t kInQueue = 0x10;
// Bounds of waits, far above what they take: a fresh stream's first chunk
// comes about two seconds after it opens.
constexpr auto kFillingBound = 15s;

const std::string& scratch() {
    static const std::string directory = backend_test::makeScratchDirectory("sound");
    return directory;
}

constexpr const char* kSources[] = {
    "load-module module-null-sink sink_name=fake rate=22050 channels=1",
    "load-module module-remap-source source_name=fakemic master=fake.monitor",
    "set-default-sink fake",
    "set-default-source fakemic",
};

bool pactl(const std::string& arguments) {
    return std::system(("pactl " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

std::string pactlOutput(const std::string& arguments) {
    std::string text;
    if (FILE* out = popen(("pactl " + arguments + " 2>/dev/null").c_str(), "r")) {
        char chunk[256];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, out)) > 0) {
            text.append(chunk, got);
        }
        pclose(out);
    }
    return text;
}

// One server at a time, always at the same socket, the way a desktop's
// sound server comes back after a restart.
class SoundServer {
public:
    ~SoundServer() { kill(); }

    void start() {
        const std::string script = scratch() + "/server.pa";
        if (FILE* out = std::fopen(script.c_str(), "w")) {
            std::fputs("load-module module-native-protocol-unix auth-anonymous=1\n", out);
            for (const char* line : kSources) {
                std::fprintf(out, "%s\n", line);
            }
            std::fclose(out);
        }
        // Only async-signal-safe calls between fork and exec: other threads
        // of this process may hold locks the child would inherit.
        const int log = open((scratch() + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(log, 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            execlp("pulseaudio", "pulseaudio", "-n", "-F", script.c_str(), "--daemonize=no", "--exit-idle-time=-1",
                   "--use-pid-file=no", "--disable-shm=yes", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(log);
        ASSERT_GT(pid_, 0);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (pactlOutput("info").find("fakemic") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "PulseAudio did not start";
            std::this_thread::sleep_for(50ms);
        }
    }

    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

void unloadSources() {
    std::string modules = pactlOutput("list short modules");
    std::vector<std::string> found;
    size_t at = 0;
    while (at < modules.size()) {
        const size_t end = modules.find('\n', at);
        const std::string line = modules.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.find("module-remap-source") != std::string::npos ||
            line.find("module-null-sink") != std::string::npos) {
            found.push_back(line.substr(0, line.find('\t')));
        }
        at = end == std::string::npos ? modules.size() : end + 1;
    }
    // The remap source first: it stands on the sink's monitor.
    for (auto module = found.rbegin(); module != found.rend(); ++module) {
        EXPECT_TRUE(pactl("unload-module " + *module));
    }
}

void loadSources() {
    for (const char* line : kSources) {
        EXPECT_TRUE(pactl(line));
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
        if (HasFatalFailure()) {
            return;
        }
        if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
            ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
        }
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
        // So that the checks for threads left behind can see them at all.
        ASSERT_EQ(threadsNamed("sound-keeper"), 1u);
        ASSERT_TRUE(threadAppears("SDLAudioC"));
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
        EXPECT_TRUE(threadsGone("SDLAudioC")) << "SDL's capture thread outlived the service";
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
    SilentServer silent(std::string(getenv("XDG_RUNTIME_DIR")) + "/pulse/native");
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
// never answers (an SDL open would wait 30 s there) returns at once, leaves
// no thread behind and reports nothing after the close.
TEST_F(WaveInServer, ClosingWhileTheServerNeverAnswersReturnsAtOnce) {
    ASSERT_TRUE(recordUntil(kBuffers, kFillingBound)) << "no recording at first";
    server_.kill();
    SilentServer silent(std::string(getenv("XDG_RUNTIME_DIR")) + "/pulse/native");
    ASSERT_TRUE(silent.bound());
    ASSERT_TRUE(silent.connected(5000)) << "no attempt to reopen";
    const auto began = std::chrono::steady_clock::now();
    port::waveInReset(device_);
    ASSERT_EQ(port::waveInClose(device_), MMSYSERR_NOERROR);
    device_ = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << "the close waited on the server";
    EXPECT_TRUE(threadsGone("sound-keeper")) << "the service's thread outlived it";
    EXPECT_TRUE(threadsGone("SDLAudioC")) << "SDL's capture thread outlived the service";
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

class ServerEnvironment : public testing::Environment {
public:
    void SetUp() override {
        const std::string runtime = scratch() + "/runtime";
        mkdir(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("HOME", scratch().c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + runtime + "/pulse/native").c_str(), 1);
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    }

    void TearDown() override {
        if (SDL_WasInit(SDL_INIT_AUDIO) != 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        std::error_code ignored;
        std::filesystem::remove_all(scratch(), ignored);
    }
};

[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new ServerEnvironment);

}  // namespace
