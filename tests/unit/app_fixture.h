// Each test of the core runs as if in a new process: the fake port back to
// its defaults and the program's state as it is before the entry point.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fresh_process.h"

// The log lines from `mark` on (a mark is fake::calls().size()).
std::vector<std::string> callsSince(size_t mark);
// How many calls named `name` the fake recorded (fake::Call::name), of
// those whose whole-number arguments begin with `leading` and, unless
// `result` is empty, that returned `result`: countCalls("postQuitMessage",
// {0}), countCalls("peekMessage", {}, "none").
int countCalls(const std::string& name, const std::vector<int64_t>& leading = {}, const std::string& result = {});
