/*
 * Converts between UTF-8 and UTF-16 for the Windows calls and turns error codes into text. widen
 * and narrow call the system twice, first for the length and then to fill a string of that size;
 * error_text passes the system's message through narrow.
 */
#pragma once
// Windows only: UTF-8 and the system's wide (UTF-16) strings, and error texts.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace tavrin::platform::win {

inline std::wstring widen(const std::string& utf8)
{
    // A length of 0 is an error to the conversion call, so empty text returns early.
    if (utf8.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

inline std::string narrow(const std::wstring& wide)
{
    if (wide.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The system's text for an error code, in UTF-8, without the trailing line break.
inline std::string error_text(DWORD code)
{
    wchar_t* buf = nullptr;
    DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text = n && buf ? std::wstring(buf, n) : L"";
    // The system allocated the buffer, so it goes back through LocalFree once copied.
    if (buf) ::LocalFree(buf);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return text.empty() ? "Windows error " + std::to_string(code) : narrow(text);
}

// Call it right after the failing call, before another one replaces the error code.
inline std::string last_error_text() { return error_text(::GetLastError()); }

}  // namespace tavrin::platform::win
