// The fake port's shared call log. Every fake operation records one call, in
// the order the core made the calls: a readable line, e.g.
// "registerWindowClass Lumenwick 0xB 101", and beside it what a test reads
// without taking the line apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fake {

struct Call {
    std::string name;  // the line's first word: "stretchBlt", "send", "FAULT"
    // The whole-number arguments, in order (handles and texts are in the
    // line only). Filled for the calls of the window system, drawing and
    // message boxes and for copyCurrentFrame; empty for the rest.
    std::vector<int64_t> numbers;
    // What the call returned as the line shows it after "->" ("bitmap2",
    // "null", "0"); empty for a call recorded without one.
    std::string result;
    std::string line;
};

void record(std::string line, std::vector<int64_t> numbers = {});
// Records the line `call -> result`.
void recordResult(std::string call, std::vector<int64_t> numbers, std::string result);

// A copy of the log so far (safe while other threads record).
std::vector<std::string> calls();
std::vector<Call> callRecords();
// The lines that start with `prefix`, in order.
std::vector<std::string> callsStartingWith(const std::string& prefix);
// The calls named `name`, in order.
std::vector<Call> callsNamed(const std::string& name);
// How many calls named `name` were recorded, of those whose whole-number
// arguments begin with `leading` and, unless `result` is empty, that
// returned `result`: countCalls("postQuitMessage", {0}),
// countCalls("peekMessage", {}, "none").
int countCalls(const std::string& name, const std::vector<int64_t>& leading = {}, const std::string& result = {});
void clearCalls();

// The misuses one area of the fake counted since its reset; each is also
// logged as "FAULT <what>".
struct Faults {
    int count = 0;
    std::string last;
    void add(const std::string& what);
};

// Puts every area of the fake back to its initial script and clears the log.
void resetAll();
void resetWindowSystem();  // fake_window_system.cpp: windows, drawing and message boxes
void resetWaveIn();        // fake_wave_in.cpp
void resetVideoDevices();  // fake_video_devices.cpp

}  // namespace fake
