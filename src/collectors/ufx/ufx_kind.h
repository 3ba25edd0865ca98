#pragma once
// The stored TaskType value of this kind's tasks, and the kind's files, relative to the
// installation folder.
#include <string_view>

namespace tavrin {

inline constexpr int TaskTypeUFX = 6;

inline constexpr std::string_view ufx_conf_file = "config/ufx/t2sdk.ini";
inline constexpr std::string_view ufx_msg_format = "config/ufx/ufx_msg_format.json";
inline constexpr std::string_view ufx_data_dict = "config/ufx/ufx_data_dict.json";

}  // namespace tavrin
