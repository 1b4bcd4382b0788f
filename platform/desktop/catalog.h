// The boxes' texts in the user's language: gettext's catalog "lumenwick",
// whose message ids are the program's own (Japanese) texts.
#pragma once

namespace desktop {

// The translation of `text` under the locale the program was started in
// (LC_MESSAGES, LANGUAGE), or `text` itself where there is none: under C
// and POSIX, a Japanese locale, a language without a catalog, or a text the
// catalog does not hold (a camera's name). nullptr stays nullptr.
const char* translated(const char* text);

}  // namespace desktop
