/*
 * Turns the arguments into an exit code and a text, leaving the printing to the caller. The whole
 * list is checked before any option is answered, so a valid option cannot hide a bad argument
 * after it.
 */
#include "platform/shared/command_line.h"

#ifndef LUMENWICK_VERSION
#error "LUMENWICK_VERSION is set by the build, from the project's version"
#endif

namespace command_line {

namespace {

constexpr const char* kUsage =
    "Usage: lumenwick [--help | --version]\n"
    "\n"
    "Shows the live camera picture, in grey, only inside the 32 bars of the\n"
    "default microphone's sound spectrum. At start it offers the cameras one\n"
    "by one and uses the first one accepted.\n"
    "\n"
    "Keys:\n"
    "  double click  full screen on or off\n"
    "  Esc           quit\n"
    "\n"
    "Options:\n"
    "  -h, --help    show this text and exit\n"
    "  --version     show the version and exit\n";

}  // namespace

Answer answer(const std::vector<std::string>& arguments, const std::string& environment) {
    Answer result;
    // An argument it does not know wins over the others: the program takes
    // no files and no settings, so a typo must not start it.
    for (const std::string& argument : arguments) {
        if (argument != "--help" && argument != "-h" && argument != "--version") {
            // The empty check guards argument[0]; an empty argument is reported as unexpected, a
            // lone "-" as an unknown option.
            const bool option = !argument.empty() && argument[0] == '-';
            result.exitCode = 2;
            result.text = std::string("lumenwick: ") + (option ? "unknown option '" : "unexpected argument '") +
                          argument + "' (lumenwick --help shows the options)\n";
            return result;
        }
    }
    // Leaves exitCode at -1, the sign to start, and keeps front() below off an empty list.
    if (arguments.empty()) return result;
    result.exitCode = 0;
    // Only the first argument decides: "--help --version" shows the usage.
    if (arguments.front() == "--version") {
        result.text = "lumenwick " LUMENWICK_VERSION "\n";
    } else {
        // The text ends in a newline only if `environment` does.
        result.text = std::string(kUsage) + "\nEnvironment:\n" + environment;
    }
    return result;
}

}  // namespace command_line
