/*
 * Keeps the call log as one vector of records behind its own mutex. Writers go through add(); the
 * readers start from a copy that callRecords() takes under that lock, so filtering and counting
 * run on a snapshot.
 */
#include "tests/fake/fake_log.h"

#include "tests/fake/fake_backend.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace fake {
namespace {

Log& log() { return backend().log; }

void add(std::string line, std::vector<int64_t> numbers, std::string result) {
    Call call;
    // Without a space find() gives npos and substr() takes the whole line, so "videoInitialize" is
    // its own name.
    call.name = line.substr(0, line.find(' '));
    call.numbers = std::move(numbers);
    call.result = std::move(result);
    call.line = std::move(line);
    Log& l = log();
    std::lock_guard lock(l.mutex);
    l.calls.push_back(std::move(call));
}

}  // namespace

void record(std::string line, std::vector<int64_t> numbers) { add(std::move(line), std::move(numbers), {}); }

void recordResult(std::string call, std::vector<int64_t> numbers, std::string result) {
    std::string line = call + " -> " + result;
    add(std::move(line), std::move(numbers), std::move(result));
}

std::vector<Call> callRecords() {
    Log& l = log();
    std::lock_guard lock(l.mutex);
    return l.calls;
}

std::vector<std::string> calls() {
    std::vector<std::string> lines;
    for (Call& call : callRecords()) lines.push_back(std::move(call.line));
    return lines;
}

std::vector<std::string> callsStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : calls()) {
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

std::vector<Call> callsNamed(const std::string& name) {
    std::vector<Call> out;
    for (Call& call : callRecords()) {
        if (call.name == name) out.push_back(std::move(call));
    }
    return out;
}

// Sound and video call this with their own lock held, since count and last have none here; the
// log's mutex is then taken inside that lock.
void Faults::add(const std::string& what) {
    ++count;
    last = what;
    record("FAULT " + what);
}

int countCalls(const std::string& name, const std::vector<int64_t>& leading, const std::string& result) {
    int count = 0;
    for (const Call& call : callsNamed(name)) {
        // The size test comes first, or std::equal would read past a shorter list: leading {0}
        // matches {0, 5} but not {}.
        const bool arguments =
            call.numbers.size() >= leading.size() && std::equal(leading.begin(), leading.end(), call.numbers.begin());
        if (arguments && (result.empty() || call.result == result)) ++count;
    }
    return count;
}

void clearCalls() {
    Log& l = log();
    std::lock_guard lock(l.mutex);
    l.calls.clear();
}

void resetAll() {
    resetWindowSystem();
    resetWaveIn();
    resetVideoDevices();
    // Cleared last, so that nothing recorded during the resets stays in the log.
    clearCalls();
}

}  // namespace fake
