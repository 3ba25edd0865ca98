#include "platform/file.h"

#include "platform/win_text.h"

#include <system_error>

namespace tavrin::platform {

std::chrono::system_clock::time_point last_access_time(const std::filesystem::path& p)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data))
        throw std::filesystem::filesystem_error(
            "GetFileAttributesEx", p, std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    // FILETIME counts 100 ns since 1601-01-01; the Unix epoch is 11644473600 s later
    ULARGE_INTEGER t;
    t.LowPart = data.ftLastAccessTime.dwLowDateTime;
    t.HighPart = data.ftLastAccessTime.dwHighDateTime;
    const long long since_1601 = static_cast<long long>(t.QuadPart);
    const long long since_epoch = since_1601 - 116444736000000000LL;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(since_epoch * 100)));
}

}  // namespace tavrin::platform
