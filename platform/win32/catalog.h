// The boxes' texts in the user's UI language, from the catalog built into
// the exe (po/*.po, the program's own Japanese texts as the keys).
#pragma once

namespace win32 {

// The catalog's name of a UI language (LANGID): "de", "zh_CN", …; nullptr
// where the exe has no catalog for it (Japanese among them).
const char* catalogLanguage(unsigned short language);

// The translation of `text` into the user's UI language
// (GetUserDefaultUILanguage), or `text` itself where there is none.
const char* translated(const char* text);

}  // namespace win32
