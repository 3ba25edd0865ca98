#include "platform/file.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tavrin::platform {

std::chrono::system_clock::time_point last_access_time(const std::filesystem::path& p)
{
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        throw std::filesystem::filesystem_error("stat", p, std::error_code(errno, std::generic_category()));
    auto since_epoch = std::chrono::seconds(st.st_atim.tv_sec) + std::chrono::nanoseconds(st.st_atim.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}  // namespace tavrin::platform
