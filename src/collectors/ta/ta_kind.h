#pragma once
// The stored TaskType value of this kind's tasks, and the kind's files, relative to the
// installation folder.
#include <string_view>

namespace tavrin {

inline constexpr int TaskTypeTA = 8;

inline constexpr std::string_view ta_api_zxtg = "config/TA/ta_api_zxtg.json";

}  // namespace tavrin
