// The command line of lumenwick.exe (--help, --version).
#pragma once

namespace win32 {

// Answers the options: -1 when there are none and the program starts,
// otherwise the exit code. The answer goes to standard output or standard
// error where they lead somewhere (redirected, or a console that Wine
// hands on), else to the console the exe was started from, else, with no
// console at all (started from Explorer), to a box.
int answerOptions();

}  // namespace win32
