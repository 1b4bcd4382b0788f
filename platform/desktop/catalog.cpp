// The catalog's .mo files lie beside the program: share/locale of the
// prefix it is installed in (found from the program's own path, so that
// ~/.local works as well as /usr), or locale/ next to it in the build tree.
#include "platform/desktop/catalog.h"

#include <libintl.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/desktop/desktop_backend.h"

namespace desktop {
namespace {

constexpr const char* kDomain = "lumenwick";

std::filesystem::path catalogDirectory() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const std::filesystem::path here = program.parent_path();
    if (std::filesystem::is_directory(here / "locale", error)) return here / "locale";
    return here.parent_path() / "share" / "locale";
}

void openCatalog() {
    const std::filesystem::path directory = catalogDirectory();
    if (!directory.empty()) bindtextdomain(kDomain, directory.c_str());
    // SDL and zenity take UTF-8 whatever the locale's own character set.
    bind_textdomain_codeset(kDomain, "UTF-8");
}

}  // namespace

const char* translated(const char* text) {
    if (text == nullptr || *text == '\0') return text;
    std::call_once(backend().catalog.opened, openCatalog);
    return dgettext(kDomain, text);
}

}  // namespace desktop
