#pragma once
// Paths are UTF-8 text in the program; these turn them into file-system paths and back.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrin {

std::filesystem::path fs_path(std::string_view utf8);
std::string path_text(const std::filesystem::path& p);

// Reads a whole file; Error when it cannot be opened.
std::string read_file(const std::string& path);
// Writes a whole file through a temporary beside it, renamed into place when complete.
void write_file_atomic(const std::string& path, std::string_view content);

// The temporary name a file is written under, beside its final name, until it is complete.
std::filesystem::path temp_path_for(const std::filesystem::path& target);
// Renames a complete temporary file onto its final name. On failure the temporary is removed,
// `ec` tells why and the result is false: no trace is left under either name.
bool commit_temp_file(const std::filesystem::path& temp, const std::filesystem::path& target, std::error_code& ec);

}  // namespace tavrin

namespace tavrin {
// Moves a file, replacing one of the same name at the target; across file systems it copies
// and then removes the source. Throws std::filesystem::filesystem_error on failure.
void move_file(const std::filesystem::path& from, const std::filesystem::path& to);
}  // namespace tavrin
