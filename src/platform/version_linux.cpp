// Linux executables carry no version resource: the version and description are compiled in
// from the project's version, for the executable file when it exists.
#include "platform/version.h"

#include <filesystem>

#ifndef TAVRIN_VERSION_MAJOR
#define TAVRIN_VERSION_MAJOR 0
#define TAVRIN_VERSION_MINOR 0
#define TAVRIN_VERSION_PATCH 0
#define TAVRIN_VERSION_TWEAK 0
#define TAVRIN_FILE_DESCRIPTION "Tavrin"
#endif

namespace tavrin::platform {

VersionInfo read_version_info(const std::string& path, std::string& error)
{
    VersionInfo info;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "文件不存在：" + path;
        return info;
    }
    info.found = true;
    info.file_description = TAVRIN_FILE_DESCRIPTION;
    info.product_version = {TAVRIN_VERSION_MAJOR, TAVRIN_VERSION_MINOR, TAVRIN_VERSION_PATCH, TAVRIN_VERSION_TWEAK};
    return info;
}

}  // namespace tavrin::platform
