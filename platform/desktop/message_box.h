// What the desktop message boxes need beyond the port (message_box.cpp).
#pragma once

#include <SDL.h>

#include <string>

namespace desktop {

// Runs before the program's globals are built: the locale from the
// environment, its character type UTF-8 when the environment's is not.
void takeLocaleFromEnvironment();

// In a UTF-8 locale SDL names an X window by a WM_NAME of type "UTF-8",
// which tools reading the ICCCM's STRING or COMPOUND_TEXT cannot read: the
// window's title stored again in those types (on X11; nothing elsewhere).
void storeTitleForX(SDL_Window* window);

// The text with line breaks added so that no line takes more than
// `columns` columns (a character of East Asian width takes two): at the
// line's last space, or else between two characters.
std::string wrapForBox(const std::string& text, int columns);

}  // namespace desktop
