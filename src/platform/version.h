#pragma once
// Version information of the program's executable.
#include <string>
#include <vector>

namespace tavrin::platform {

struct VersionInfo {
    bool found = false;  // the executable carries version information
    std::string file_description;  // empty when none
    std::vector<unsigned> product_version;  // four parts
};

// The version information of the executable at `path`.
VersionInfo read_version_info(const std::string& path, std::string& error);

}  // namespace tavrin::platform
