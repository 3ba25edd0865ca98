#pragma once
// The stored TaskType value of this kind's tasks, and the kind's files, relative to the
// installation folder.
#include <string_view>

namespace tavrin {

inline constexpr int TaskTypeEQD = 7;

inline constexpr std::string_view eqd_resp_msg_format = "config/eqd/eqd_resp_msg_format.json";
inline constexpr std::string_view eqd_data_dict = "config/eqd/eqd_data_dict.json";

}  // namespace tavrin
