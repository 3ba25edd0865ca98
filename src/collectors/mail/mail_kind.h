#pragma once
// The stored TaskType value of this kind's tasks, and the kind's files, relative to the
// installation folder.
#include <array>
#include <string_view>

namespace tavrin {

inline constexpr int TaskTypeMail = 3;

inline constexpr std::string_view download_info_path = "config/download_info";
inline constexpr std::array<std::string_view, 11> support_ext = {".xls", ".xlsx", ".txt", ".htm", ".html", ".pdf",
                                                                 ".csv", ".rar",  ".zip", ".7z",  ".xml"};

}  // namespace tavrin
