// What the desktop message boxes need beyond the port (message_box.cpp).
#pragma once

#include <string>

namespace desktop {

// Runs before the program's globals are built: the locale from the
// environment, its character type UTF-8 when the environment's is not.
void takeLocaleFromEnvironment();

// The text with line breaks added so that no line takes more than
// `columns` columns (a character of East Asian width takes two): at the
// line's last space, or else between two characters.
std::string wrapForBox(const std::string& text, int columns);

}  // namespace desktop
