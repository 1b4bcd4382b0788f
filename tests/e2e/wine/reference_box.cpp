// Shows the message box the program is expected to show, for the end-to-end
// tests to compare with the program's own: text and caption in UTF-16 from
// LUMENWICK_TEST_BOX_TEXT and LUMENWICK_TEST_BOX_CAPTION, buttons from
// LUMENWICK_TEST_BOX_TYPE ("ok" or "yesno"). Exits 0 after any answer.
#include <windows.h>

#include <cwchar>

int main() {
    const wchar_t* text = _wgetenv(L"LUMENWICK_TEST_BOX_TEXT");
    const wchar_t* caption = _wgetenv(L"LUMENWICK_TEST_BOX_CAPTION");
    const wchar_t* type = _wgetenv(L"LUMENWICK_TEST_BOX_TYPE");
    if (text == nullptr || caption == nullptr || type == nullptr) {
        return 2;
    }
    const UINT buttons = std::wcscmp(type, L"yesno") == 0 ? MB_YESNO : MB_OK;
    MessageBoxW(nullptr, text, caption, buttons);
    return 0;
}
