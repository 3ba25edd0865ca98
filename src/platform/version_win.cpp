// The version resource of an executable (compiled in from the project's version by CMake).
#include "platform/version.h"

#include "platform/win_text.h"

#include <cstdio>

namespace tavrin::platform {

// Failing to read the resource sets error and leaves found false. Once it is read, a missing
// number or description just leaves its field empty.
VersionInfo read_version_info(const std::string& path, std::string& error)
{
    VersionInfo info;
    const std::wstring file = win::widen(path);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) {
        error = win::last_error_text();
        return info;
    }
    // The pointers VerQueryValueW gives below point into this block, so it must outlive them.
    std::string block(size, '\0');
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, block.data())) {
        error = win::last_error_text();
        return info;
    }
    info.found = true;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    // Each DWORD packs two parts, high word first: 0x00010002 and 0x00030004 give 1, 2, 3, 4.
    if (::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed && len >= sizeof *fixed)
        info.product_version = {HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                                HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS)};
    // the description in the resource's first language and code page
    struct Translation {
        WORD language;
        WORD codepage;
    }* translations = nullptr;
    if (::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &len) &&
        translations && len >= sizeof *translations) {
        wchar_t key[64];
        // Language 0x0409 and code page 0x04b0 give the key
        // \StringFileInfo\040904b0\FileDescription; the digits must be padded to four.
        std::swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\FileDescription", translations[0].language,
                      translations[0].codepage);
        wchar_t* text = nullptr;
        // For a string len counts characters, the terminator included, so wcsnlen drops it.
        if (::VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&text), &len) && text && len > 0)
            info.file_description = win::narrow(std::wstring(text, wcsnlen(text, len)));
    }
    return info;
}

}  // namespace tavrin::platform
