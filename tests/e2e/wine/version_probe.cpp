// Reads a program's version resource the way Explorer's details do, through
// the version API, and prints what it found, one "name=value" line each:
// the fixed file and product versions and the English strings.
//
//   version_probe.exe <program.exe>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The first call only measures. Passing -1 makes the size count the terminating null, so L"1.2"
// measures 4, is converted into 4 bytes and is cut back to 3. If measuring fails, the one-byte
// minimum keeps the final resize from underflowing and the result is empty.
std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? static_cast<size_t>(size) : 1u, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

std::string dotted(DWORD high, DWORD low) {
    char text[64];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(high)),
                  static_cast<unsigned long>(LOWORD(high)), static_cast<unsigned long>(HIWORD(low)),
                  static_cast<unsigned long>(LOWORD(low)));
    return text;
}

}  // namespace

// Exits 2 on wrong usage and 1 when the resource, its fixed part or its translation table can't be
// read. A missing string only leaves out its line, and the exit code stays 0.
int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: version_probe <program.exe>\n");
        return 2;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    if (size == 0) {
        std::printf("no version resource (error %lu)\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(argv[1], 0, size, block.data())) {
        std::printf("GetFileVersionInfoW failed (error %lu)\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    // VerQueryValueW points this into block and copies nothing, so block must outlive every use of
    // it and there is nothing to free.
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
        std::printf("no fixed file information\n");
        return 1;
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    std::printf("Signature=%08lX\n", static_cast<unsigned long>(fixed->dwSignature));
    std::printf("FixedFileVersion=%s\n", dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str());
    std::printf("FixedProductVersion=%s\n", dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());
    std::printf("FileType=%lu\n", static_cast<unsigned long>(fixed->dwFileType));
    // The first language and code page the resource lists, as a reader does.
    struct Translation {
        WORD language;
        WORD codePage;
    };
    // Here length is in bytes, and one language and code page pair takes 4.
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
        length < sizeof(Translation)) {
        std::printf("no translation table\n");
        return 1;
    }
    const auto* translation = static_cast<const Translation*>(value);
    std::printf("Translation=%04X%04X\n", translation->language, translation->codePage);
    for (const wchar_t* name : {L"ProductName", L"FileDescription", L"FileVersion", L"ProductVersion",
                                L"OriginalFilename", L"CompanyName", L"LegalCopyright"}) {
        wchar_t path[128];
        // The string table is named by both numbers in four hex digits each: language 0x0409 with
        // code page 0x04B0 gives \StringFileInfo\040904b0\ProductName.
        std::swprintf(path, sizeof path / sizeof path[0], L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
                      translation->codePage, name);
        if (VerQueryValueW(block.data(), path, &value, &length) && length > 0) {
            std::printf("%s=%s\n", utf8(name).c_str(), utf8(static_cast<const wchar_t*>(value)).c_str());
        }
    }
    return 0;
}
