// The fake port's shared call log. Every fake operation records one line, in
// the order the core made the calls, e.g. "registerWindowClass Lumenwick".
#pragma once

#include <string>
#include <vector>

namespace fake {

void record(std::string call);
// A copy of the log so far (safe while other threads record).
std::vector<std::string> calls();
// The lines that start with `prefix`, in order.
std::vector<std::string> callsStartingWith(const std::string& prefix);
void clearCalls();

// Puts every area of the fake back to its initial script and clears the log.
void resetAll();
void resetWindowSystem();  // fake_window_system.cpp: windows, drawing and message boxes
void resetWaveIn();        // fake_wave_in.cpp
void resetVideoDevices();  // fake_video_devices.cpp

}  // namespace fake
