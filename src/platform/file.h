#pragma once
#include <chrono>
#include <filesystem>

namespace tavrin::platform {

// When the file was last accessed. Throws std::filesystem::filesystem_error on failure.
std::chrono::system_clock::time_point last_access_time(const std::filesystem::path& p);

}  // namespace tavrin::platform
