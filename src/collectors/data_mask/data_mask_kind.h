#pragma once
// The stored TaskType value of this kind's tasks, and the kind's files, relative to the
// installation folder.
#include <string_view>

namespace tavrin {

inline constexpr int TaskTypeDataMask = 4;

inline constexpr std::string_view data_mask_security_pool = "config/data_mask/security_pool.csv";

}  // namespace tavrin
