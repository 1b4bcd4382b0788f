// The program's options, the same on every platform: --help (-h),
// --version, and nothing else. Each backend's entry point asks first and
// prints the answer where its users look for it.
#pragma once

#include <string>
#include <vector>

namespace command_line {

struct Answer {
    // -1: no option given, start the program; otherwise the exit code.
    int exitCode = -1;
    // What to print: to standard output on exit code 0, to standard error
    // (one line) on 2. Ends with a newline.
    std::string text;
};

// `arguments` are those after the program's name, as UTF-8. `environment`
// is the backend's paragraph of the usage text: the variables it reads.
Answer answer(const std::vector<std::string>& arguments, const std::string& environment);

}  // namespace command_line
