// Message boxes over user32.
#include "platform/win32/catalog.h"
#include "platform/win32/win32_backend.h"

namespace port {

// The core's texts are UTF-8; the wide box shows them whatever the
// system's ANSI code page is, in the user's language where the catalog has it.
int messageBox(const char* text, const char* caption, unsigned type) {
    const std::wstring wideText = win32::widen(win32::translated(text));
    const std::wstring wideCaption = win32::widen(win32::translated(caption));
    return MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(), type);
}

}  // namespace port
