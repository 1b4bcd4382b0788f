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

// Primary language ids and, where the catalog is for one script or region
// only, the sublanguages it serves (Windows' LANG_* and SUBLANG_* values).
struct LanguageName {
    unsigned short primary;
    unsigned short sublanguages[2];
    const char* name;
};

constexpr LanguageName kLanguages[] = {
    {0x09, {}, "en"},          // LANG_ENGLISH
    {0x07, {}, "de"},          // LANG_GERMAN
    {0x0c, {}, "fr"},          // LANG_FRENCH
    {0x0a, {}, "es"},          // LANG_SPANISH
    {0x04, {0x02, 0x04}, "zh_CN"},  // LANG_CHINESE: PRC and Singapore, the simplified script
};

}  // namespace

const char* catalogLanguage(unsigned short language) {
    const unsigned short primary = language & 0x3ff;
    const unsigned short sublanguage = language >> 10;
    for (const LanguageName& entry : kLanguages) {
        if (entry.primary != primary) continue;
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
        if (std::strcmp(entry.language, language) == 0 && std::strcmp(entry.original, text) == 0) {
            return entry.translation;
        }
    }
    return text;
}

}  // namespace win32
