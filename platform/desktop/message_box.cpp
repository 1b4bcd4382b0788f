// Message boxes: SDL's own modal box with no owner window on X11, zenity's
// on Wayland (SDL's box on the session's X display when there is no zenity).
//
// The text is often a camera's name, which the device chose: it reaches
// zenity as part of one `--text=` argument, never as an argument of its own
// that GTK could read as one of its options (`--gtk-module=…` would load a
// library), and is shown as plain text. Lines too long for the narrowest
// screen are wrapped in the box; the text itself is not changed.
#include "platform/desktop/message_box.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/desktop/catalog.h"
#include "platform/desktop/termination.h"
#include "platform/port.h"

namespace {

bool utf8Locale() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
}

// Code points of East Asian width take two columns.
bool wide(uint32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The length in bytes of the UTF-8 sequence at `at` and its code point; a
// byte that begins no valid sequence counts as one character of its own.
size_t nextCharacter(const std::string& text, size_t at, uint32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) {
        codePoint = lead;
        return 1;
    }
    codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) {
            codePoint = lead;
            return 1;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    return length;
}

// The columns of text one line of a box may take on the narrowest screen:
// 16 pixels a column (a "W" in GTK's default font takes 13), and room for
// the box's margins and icon.
int columnsOnScreen() {
    int narrowest = 0;
    for (int display = 0; display < SDL_GetNumVideoDisplays(); ++display) {
        SDL_Rect bounds{};
        if (SDL_GetDisplayBounds(display, &bounds) == 0 && bounds.w > 0) {
            narrowest = narrowest == 0 ? bounds.w : std::min(narrowest, bounds.w);
        }
    }
    if (narrowest == 0) {
        narrowest = 1024;
    }
    constexpr int kPixelsPerColumn = 16;
    constexpr int kMargins = 120;
    return std::clamp((narrowest - kMargins) / kPixelsPerColumn, 16, 72);
}

}  // namespace

namespace desktop {

void takeLocaleFromEnvironment() {
    setlocale(LC_ALL, "");
    if (utf8Locale()) {
        return;
    }
    // Every text of the program is UTF-8, and SDL's X box draws nothing of a
    // text its locale cannot encode (it takes the locale from the
    // environment again for each box): the character type alone becomes
    // UTF-8, for this process and the boxes' processes alike; the rest of
    // the locale stays as the user set it.
    const char* all = std::getenv("LC_ALL");
    const char* name = all != nullptr && *all != '\0' ? "LC_ALL" : "LC_CTYPE";
    const char* before = std::getenv(name);
    const std::string kept = before != nullptr ? before : "";
    setenv(name, "C.UTF-8", 1);
    if (setlocale(LC_ALL, "") == nullptr || !utf8Locale()) {
        if (before != nullptr) {
            setenv(name, kept.c_str(), 1);
        } else {
            unsetenv(name);
        }
        setlocale(LC_ALL, "");
    }
}

void storeTitleForX(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 ||
        info.info.x11.display == nullptr) {
        return;
    }
    char* title = const_cast<char*>(SDL_GetWindowTitle(window));
    XTextProperty property{};
    if (Xutf8TextListToTextProperty(info.info.x11.display, &title, 1, XStdICCTextStyle, &property) == Success) {
        XSetWMName(info.info.x11.display, info.info.x11.window, &property);
        XFree(property.value);
        XFlush(info.info.x11.display);
    }
}

std::string wrapForBox(const std::string& text, int columns) {
    std::string wrapped;
    size_t lineStart = 0;  // in `wrapped`
    size_t lastSpace = std::string::npos;
    int width = 0;
    int widthAfterSpace = 0;
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = nextCharacter(text, at, codePoint);
        if (codePoint == '\n') {
            wrapped += '\n';
            lineStart = wrapped.size();
            lastSpace = std::string::npos;
            width = widthAfterSpace = 0;
            at += length;
            continue;
        }
        const int taken = wide(codePoint) ? 2 : 1;
        if (width + taken > columns && width > 0) {
            if (lastSpace != std::string::npos && lastSpace > lineStart) {
                // Broken at the last space, which the break replaces.
                wrapped[lastSpace] = '\n';
                lineStart = lastSpace + 1;
                width = widthAfterSpace;
            } else {
                wrapped += '\n';
                lineStart = wrapped.size();
                width = 0;
            }
            lastSpace = std::string::npos;
            widthAfterSpace = 0;
        }
        if (codePoint == ' ') {
            lastSpace = wrapped.size();
            widthAfterSpace = -taken;
        }
        wrapped.append(text, at, length);
        width += taken;
        widthAfterSpace += taken;
        at += length;
    }
    return wrapped;
}

}  // namespace desktop

namespace {

// zenity reads backslash escapes in its text; everything else is shown as
// it is (no markup).
std::string escapedForZenity(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// zenity's box, run from the calling thread (a termination signal takes down
// the calling thread's children). The answer, or -1 when zenity cannot be
// run at all.
int zenityBox(const std::string& text, const std::string& caption, bool yesNo) {
    std::vector<std::string> arguments = {
        "zenity", yesNo ? "--question" : "--info", "--title=" + caption, "--text=" + escapedForZenity(text),
        "--no-markup"};
    if (yesNo) {
        arguments.push_back("--ok-label=Yes");
        arguments.push_back("--cancel-label=No");
    } else {
        arguments.push_back("--ok-label=OK");
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    constexpr int kNotRun = 127;
    const pid_t child = fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        execvp(argv[0], argv.data());
        _exit(kNotRun);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNotRun) {
        return -1;
    }
    // Yes or OK only when chosen; No for anything else (No, closed, failed).
    const bool chosen = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return chosen ? (yesNo ? IDYES : IDOK) : (yesNo ? IDNO : IDOK);
}

bool onWayland() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && std::strcmp(driver, "wayland") == 0;
}

// Text that the current locale cannot show as UTF-8 (C.UTF-8 missing): the
// bytes outside ASCII become '?', so that the box shows the rest.
std::string shownInLocale(const std::string& text) {
    if (utf8Locale()) {
        return text;
    }
    std::string shown = text;
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            c = '?';
        }
    }
    return shown;
}

}  // namespace

namespace port {

int messageBox(const char* text, const char* caption, unsigned type) {
    const bool yesNo = (type & 0xF) == MB_YESNO;
    const std::string title = caption != nullptr ? desktop::translated(caption) : "";
    const std::string said = text != nullptr ? desktop::translated(text) : "";
    const std::string shown = desktop::wrapForBox(said, columnsOnScreen());
    int answer = -1;
    // After a termination signal nobody is there to answer: no box is shown
    // once one came, and one that is up is taken down. Asked after the box
    // counts as up, so that a signal between the two cannot be missed.
    desktop::boxStarting();
    int shownBox = -1;
    if (!desktop::terminating()) {
        answer = onWayland() ? zenityBox(shown, title, yesNo) : -1;
        if (answer != -1) {
            shownBox = 0;
        } else {
            const SDL_MessageBoxButtonData yesNoButtons[] = {
                {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, IDYES, "Yes"},
                {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDNO, "No"},
            };
            const SDL_MessageBoxButtonData okButton[] = {
                {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDOK, "OK"},
            };
            const std::string inLocale = shownInLocale(shown);
            SDL_MessageBoxData box{};
            box.flags = SDL_MESSAGEBOX_INFORMATION;
            box.window = nullptr;
            box.title = title.c_str();
            box.message = inLocale.c_str();
            box.numbuttons = yesNo ? 2 : 1;
            box.buttons = yesNo ? yesNoButtons : okButton;
            shownBox = SDL_ShowMessageBox(&box, &answer);
        }
    }
    desktop::boxEnded();
    if (desktop::terminating()) {
        return yesNo ? IDNO : IDOK;
    }
    if (shownBox != 0) {
        // Nobody can answer a box that cannot be shown: say what it said and
        // take the cautious answer.
        std::fprintf(stderr, "lumenwick: %s: %s (%s)\n", title.c_str(), said.c_str(), SDL_GetError());
        return yesNo ? IDNO : IDOK;
    }
    // A box closed by the window manager has no answer; Windows offers no
    // such way out of these two kinds, so it counts as No or OK.
    if (answer != IDYES && answer != IDNO && answer != IDOK) {
        return yesNo ? IDNO : IDOK;
    }
    return answer;
}

}  // namespace port
