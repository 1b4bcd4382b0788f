// Each line of standard input (UTF-8) as the program's boxes would show it,
// through the backend's catalog, one line each on standard output. Built
// beside the program, so that it finds the catalog where the program does.
#include <cstdio>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/catalog.h"
using win32::translated;
#else
#include "platform/desktop/catalog.h"
using desktop::translated;
#include <clocale>
#endif

int main() {
#ifdef _WIN32
    std::fprintf(stderr, "UI language 0x%04x\n", static_cast<unsigned>(GetUserDefaultUILanguage()));
#else
    std::setlocale(LC_MESSAGES, "");  // as the program does
#endif
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::cout << translated(line.c_str()) << '\n';
    }
    return 0;
}
