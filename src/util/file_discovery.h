#pragma once
// Finding the input files of a collector: keyword tests on names, input discovery, dates in
// names.
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

// False when a dismiss key is contained in the name, else true when a key is.
bool match_key(const std::string& name, const std::vector<std::string>& keys,
               const std::vector<std::string>& dismiss_keys);

// Pairs of (folder, file name) of the matching files, in the order the file system lists them.
std::vector<std::pair<std::string, std::string>> get_file_from_path(const std::string& path,
                                                                    const std::vector<std::string>& keys,
                                                                    const std::vector<std::string>& dismiss_keys,
                                                                    bool sub_folder);

// As get_file_from_path, for a folder that must be there (its files may be none):
// InputFolderError, naming the folder, when it is missing, is not a folder or cannot be
// listed. An empty path gives no files.
std::vector<std::pair<std::string, std::string>> input_files(const std::string& path,
                                                             const std::vector<std::string>& keys,
                                                             const std::vector<std::string>& dismiss_keys,
                                                             bool sub_folder);
// InputFolderError when the folder is missing, is not a folder or cannot be listed.
void check_input_folder(const std::string& path);

// The first date found in the text as eight digits (YYYYMMDD), or empty text.
std::string match_date(const std::string& text);

}  // namespace tavrin
