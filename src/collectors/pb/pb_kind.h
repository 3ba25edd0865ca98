#pragma once
// The stored TaskType value of this kind's tasks, and the kind's files, relative to the
// installation folder.
#include <string_view>

namespace tavrin {

inline constexpr int TaskTypePB = 1;

inline constexpr std::string_view pb_conf_file = "config/pb_business.conf";

}  // namespace tavrin
