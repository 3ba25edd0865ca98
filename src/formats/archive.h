#pragma once
#include <string>

namespace tavrin {

// Writes a ZIP archive (deflate) at `zip_path` holding the one file `file_path` under
// `entry_name`. The archive is written beside its final name and renamed when complete.
// Error on any failure.
void write_zip_single(const std::string& zip_path, const std::string& file_path, const std::string& entry_name);

}  // namespace tavrin
