/*
 * Reduces the user's UI language to a catalog name, then scans the built-in table for a row
 * matching that name and the exact original text, handing back the caller's own pointer when
 * either step finds nothing.
 */
#include "platform/win32/catalog.h"

#include <cstring>

#include "platform/win32/win32_backend.h"

namespace win32 {

namespace {

struct CatalogEntry {
    const char* language;
    const char* original;
    const char* translation;
};

constexpr CatalogEntry kCatalog[] = {
#include "catalog_table.inc"
};

// The UI languages each catalog serves: a primary language, and where the
// catalog is for one script only, the sublanguages that write it.
struct LanguageName {
    unsigned short primary;
    unsigned short sublanguages[2];
    const char* name;
};

constexpr LanguageName kLanguages[] = {
    {LANG_ENGLISH, {}, "en"},
    {LANG_GERMAN, {}, "de"},
    {LANG_FRENCH, {}, "fr"},
    {LANG_SPANISH, {}, "es"},
    {LANG_CHINESE, {SUBLANG_CHINESE_SIMPLIFIED, SUBLANG_CHINESE_SINGAPORE}, "zh_CN"},
};

}  // namespace

const char* catalogLanguage(unsigned short language) {
    const unsigned short primary = PRIMARYLANGID(language);
    const unsigned short sublanguage = SUBLANGID(language);
    for (const LanguageName& entry : kLanguages) {
        if (entry.primary != primary) continue;
        // A zero first slot accepts every sublanguage, so Austrian German gives "de"; Taiwan's
        // Chinese equals neither listed value and ends at nullptr.
        if (entry.sublanguages[0] == 0 || entry.sublanguages[0] == sublanguage || entry.sublanguages[1] == sublanguage) {
            return entry.name;
        }
    }
    return nullptr;
}

const char* translated(const char* text) {
    if (text == nullptr) return text;
    const char* language = catalogLanguage(GetUserDefaultUILanguage());
    if (language == nullptr) return text;
    for (const CatalogEntry& entry : kCatalog) {
        // Both strings are compared byte for byte, so rewording a text without changing its key
        // leaves it untranslated.
        if (std::strcmp(entry.language, language) == 0 && std::strcmp(entry.original, text) == 0) {
            return entry.translation;
        }
    }
    return text;
}

}  // namespace win32
