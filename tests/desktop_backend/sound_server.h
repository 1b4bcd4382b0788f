// A PulseAudio server of the test program's own, at the socket the
// environment names, whose default source "fakemic" plays a known recording
// (sample n is recordedSample(n), fed through a pipe source in real time):
// started, killed, held still (SIGSTOP) and let go again, the way a
// desktop's sound server restarts or hangs.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "scratch_directory.h"

namespace backend_test {

using namespace std::chrono_literals;

// Samples of the recording: sample n is this value, so that any stretch of
// it tells where in the recording it came from (the values repeat every
// 30011 samples, about 1.4 s).
inline int16_t recordedSample(long n) { return static_cast<int16_t>((n * 7) % 30011 - 15005); }

inline const std::string& soundScratch() {
    static const std::string directory = makeScratchDirectory("sound");
    return directory;
}

inline std::string micPipe() { return soundScratch() + "/mic.fifo"; }

inline std::string sourceLines() {
    return "load-module module-pipe-source source_name=fakemic file=" + micPipe() +
           " format=s16le rate=22050 channels=1\nset-default-source fakemic\n";
}

inline bool pactl(const std::string& arguments) {
    return std::system(("pactl " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string pactlOutput(const std::string& arguments) {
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

// Feeds the recording into the pipe source, a little ahead of real time,
// whenever the source is there to read it; the recording runs on while it
// is not, as a microphone would.
class Recorder {
public:
    Recorder() : thread_([this] { run(); }) {}
    ~Recorder() {
        done_ = true;
        thread_.join();
    }

private:
    void run() {
        constexpr long kRate = 22050;
        constexpr long kAhead = kRate / 4;
        constexpr long kChunk = 441;
        const auto began = std::chrono::steady_clock::now();
        long next = 0;
        int fd = -1;
        std::vector<int16_t> chunk(kChunk);
        while (!done_) {
            const auto elapsed = std::chrono::steady_clock::now() - began;
            const long due = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() *
                                               kRate / 1000000) + kAhead;
            if (next >= due) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            if (fd < 0) {
                // Opens only while the source reads the pipe.
                fd = open(micPipe().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) {
                    next = due;
                    std::this_thread::sleep_for(10ms);
                    continue;
                }
            }
            for (long i = 0; i < kChunk; ++i) {
                chunk[static_cast<size_t>(i)] = recordedSample(next + i);
            }
            const ssize_t written = write(fd, chunk.data(), chunk.size() * sizeof(int16_t));
            if (written == static_cast<ssize_t>(chunk.size() * sizeof(int16_t))) {
                next += kChunk;
            } else if (written < 0 && errno == EAGAIN) {
                std::this_thread::sleep_for(5ms);
            } else {
                // The reader went (a partial write ends the stretch too).
                close(fd);
                fd = -1;
                next = due;
            }
        }
        if (fd >= 0) {
            close(fd);
        }
    }

    std::atomic<bool> done_{false};
    std::thread thread_;
};

// One server at a time, always at the same socket, the way a desktop's
// sound server comes back after a restart.
class SoundServer {
public:
    ~SoundServer() { kill(); }

    void start() {
        const std::string script = soundScratch() + "/server.pa";
        if (FILE* out = std::fopen(script.c_str(), "w")) {
            std::fputs("load-module module-native-protocol-unix auth-anonymous=1\n", out);
            std::fputs(sourceLines().c_str(), out);
            std::fclose(out);
        }
        // The source makes its pipe and refuses one that is there: a killed
        // server leaves its pipe behind.
        unlink(micPipe().c_str());
        spawn(script);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (pactlOutput("info").find("fakemic") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "PulseAudio did not start";
            std::this_thread::sleep_for(50ms);
        }
    }

    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);  // also one held still
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // Held still, as a hung server or a suspended container is; its socket
    // still takes connections.
    void freeze() { ::kill(pid_, SIGSTOP); }
    void thaw() { ::kill(pid_, SIGCONT); }

private:
    void spawn(const std::string& script) {
        // Only async-signal-safe calls between fork and exec: other threads
        // of this process may hold locks the child would inherit.
        const int log = open((soundScratch() + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(log, 0);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Ends with the test program, also one that aborts.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(0);
            }
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            execlp("pulseaudio", "pulseaudio", "-n", "-F", script.c_str(), "--daemonize=no", "--exit-idle-time=-1",
                   "--use-pid-file=no", "--disable-shm=yes", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(log);
        ASSERT_GT(pid_, 0);
    }

    pid_t pid_ = -1;
};

// The server's socket and runtime directory in the scratch directory; the
// recording fed from the start.
class SoundEnvironment : public testing::Environment {
public:
    void SetUp() override {
        const std::string runtime = soundScratch() + "/runtime";
        mkdir(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("HOME", soundScratch().c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + runtime + "/pulse/native").c_str(), 1);
        // A pipe whose reader went must not end the test program.
        signal(SIGPIPE, SIG_IGN);
        recorder_ = new Recorder;
    }

    void TearDown() override {
        delete recorder_;
        recorder_ = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(soundScratch(), ignored);
    }

private:
    Recorder* recorder_ = nullptr;
};

inline std::string serverSocket() { return std::string(getenv("XDG_RUNTIME_DIR")) + "/pulse/native"; }

}  // namespace backend_test
