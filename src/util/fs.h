#pragma once
// Paths are UTF-8 text in the program; these turn them into file-system paths and back.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "util/written_files.h"

namespace tavrin {

std::filesystem::path fs_path(std::string_view utf8);
std::string path_text(const std::filesystem::path& p);

// The folder that the program's files and the relative paths of its settings and tasks are
// addressed from. Empty, as the program runs: the working directory, which is the
// installation folder. A test gives each case a folder of its own here instead of moving the
// working directory; worker and logging processes are started in it.
const std::filesystem::path& app_root();
void set_app_root(const std::filesystem::path& root);
// `utf8` addressed from the root: a relative path is joined to the root, an absolute one
// (or any path while the root is empty) stays as it is.
std::filesystem::path app_path(std::string_view utf8);
// The same as UTF-8 text.
std::string app_file(std::string_view utf8);

// Reads a whole file; Error when it cannot be opened.
std::string read_file(const std::string& path);
// Writes a whole file through a temporary beside it, renamed into place when complete.
void write_file_atomic(const std::string& path, std::string_view content, WrittenAs as = WrittenAs::Output);

// The temporary name a file is written under, beside its final name, until it is complete.
std::filesystem::path temp_path_for(const std::filesystem::path& target);
// Renames a complete temporary file onto its final name. On failure the temporary is removed,
// `ec` tells why and the result is false: no trace is left under either name. A committed
// output is told to the process's written-file listener.
bool commit_temp_file(const std::filesystem::path& temp, const std::filesystem::path& target, std::error_code& ec,
                      WrittenAs as = WrittenAs::Output, std::optional<std::int64_t> rows = std::nullopt);

}  // namespace tavrin

namespace tavrin {
// Moves a file, replacing one of the same name at the target; across file systems it copies
// and then removes the source. Throws std::filesystem::filesystem_error on failure.
void move_file(const std::filesystem::path& from, const std::filesystem::path& to);

// A file name part made from outside data (a service's customer names, fund codes): path
// separators, "..", \/:*?"<>| and control characters become "_", so that the name stays
// inside its folder.
std::string safe_file_part(const std::string& part);
}  // namespace tavrin
