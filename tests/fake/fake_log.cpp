#include "tests/fake/fake_log.h"

#include <mutex>
#include <utility>

namespace fake {
namespace {

struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
};

Log& log() {
    static Log instance;
    return instance;
}

}  // namespace

void record(std::string call) {
    Log& l = log();
    std::lock_guard lock(l.mutex);
    l.lines.push_back(std::move(call));
}

std::vector<std::string> calls() {
    Log& l = log();
    std::lock_guard lock(l.mutex);
    return l.lines;
}

std::vector<std::string> callsStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : calls()) {
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

void clearCalls() {
    Log& l = log();
    std::lock_guard lock(l.mutex);
    l.lines.clear();
}

void resetAll() {
    resetWindowSystem();
    resetWaveIn();
    resetVideoDevices();
    clearCalls();
}

}  // namespace fake
