// Each test of the core runs as if in a new process: the fake port back to
// its defaults and the program's state as it is before the entry point.
#pragma once

#include <string>
#include <vector>

#include "tests/support/fresh_process.h"

// The log lines from `mark` on (a mark is fake::calls().size()).
std::vector<std::string> callsSince(size_t mark);
