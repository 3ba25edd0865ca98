#pragma once
// The stored TaskType value of this kind's tasks, and the kind's files, relative to the
// installation folder.
#include <string_view>

namespace tavrin {

inline constexpr int TaskTypeDB = 2;

inline constexpr std::string_view db_template_dir = "config/db_template";

}  // namespace tavrin
