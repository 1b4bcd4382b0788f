/*
 * Collects the process's arguments, lets the shared parser decide, and tries one way after another
 * to deliver its text, returning the parser's exit code whichever way succeeds.
 */
#include "platform/win32/options.h"

#include "platform/win32/win32_backend.h"

#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/shared/command_line.h"

namespace win32 {

namespace {

constexpr const char* kEnvironment = "  none; the boxes are in the display language of the user's account\n";

// Starts at 1 to skip the program's name; a failed split looks the same as no arguments.
std::vector<std::string> arguments() {
    std::vector<std::string> result;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return result;
    for (int i = 1; i < count; ++i) result.push_back(narrow(argv[i]));
    LocalFree(argv);
    return result;
}

bool writeTo(HANDLE handle, const std::string& text) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console, which takes wide text; files and pipes get the
    // bytes unchanged.
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = widen(text.c_str());
        DWORD written = 0;
        return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
    }
    DWORD written = 0;
    // A short write counts as failure, so the caller moves on to its next way out.
    return WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
           written == text.size();
}

}  // namespace

int answerOptions() {
    const command_line::Answer answer = command_line::answer(arguments(), kEnvironment);
    if (answer.exitCode < 0) return -1;
    const DWORD which = answer.exitCode == 0 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    if (writeTo(GetStdHandle(which), answer.text)) return answer.exitCode;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        // Read access is there for writeTo's GetConsoleMode call. If the open fails, writeTo
        // rejects the invalid handle and the message box takes over.
        const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
        const bool written = writeTo(console, answer.text);
        if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
        FreeConsole();
        if (written) return answer.exitCode;
    }
    const std::wstring text = widen(answer.text.c_str());
    MessageBoxW(nullptr, text.c_str(), L"Lumenwick",
                MB_OK | (answer.exitCode == 0 ? MB_ICONINFORMATION : MB_ICONERROR));
    return answer.exitCode;
}

}  // namespace win32
