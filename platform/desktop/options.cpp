/*
 * Hands the arguments and the desktop's own list of environment variables to the shared
 * command-line code, then prints the text it returns.
 */
#include "platform/desktop/options.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/shared/command_line.h"

namespace desktop {

namespace {

constexpr const char* kEnvironment =
    "  DISPLAY, WAYLAND_DISPLAY  the X11 or Wayland display to show the window on\n"
    "                            (with both, X11)\n"
    "  SDL_VIDEODRIVER           a video driver of SDL's to use instead\n"
    "  GDK_SCALE                 the desktop's scale on X11 (else its Xft.dpi)\n"
    "  PULSE_SERVER              the sound server of the microphone\n"
    "  LANGUAGE, LC_ALL, LC_MESSAGES, LANG\n"
    "                            the language of its messages\n";

}  // namespace

int answerOptions(int argc, char** argv) {
    // Skips the program's name: an argc of 3 gives two arguments, and an argc of 0 an empty range,
    // not one that ends before it starts.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const command_line::Answer answer = command_line::answer(arguments, kEnvironment);
    if (answer.exitCode < 0) return -1;
    std::fputs(answer.text.c_str(), answer.exitCode == 0 ? stdout : stderr);
    // Standard error is unbuffered, so only standard output needs this.
    std::fflush(stdout);
    return answer.exitCode;
}

}  // namespace desktop
