#pragma once
#include <chrono>
#include <filesystem>

namespace tavrin::platform {

// When the file was last accessed. Throws std::filesystem::filesystem_error on failure.
std::chrono::system_clock::time_point last_access_time(const std::filesystem::path& p);

}  // namespace tavrin::platform

namespace tavrin::platform {

// A hint that a large buffer about to be filled is better backed by large pages (fewer page
// faults while it fills). Does nothing where the system has no such hint.
void prefer_large_pages(void* data, std::size_t size);

}  // namespace tavrin::platform
