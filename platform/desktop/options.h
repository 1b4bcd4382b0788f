// The command line of the desktop program (--help, --version).
#pragma once

namespace desktop {

// Answers the options on standard output or standard error: -1 when there
// are none and the program starts, otherwise the exit code.
int answerOptions(int argc, char** argv);

}  // namespace desktop
