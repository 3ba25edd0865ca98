#pragma once
#include <string>

namespace tavrin::platform {

// A new time-based (version 1) UUID as 36 lower-case hexadecimal characters with hyphens.
std::string new_time_uuid();

}  // namespace tavrin::platform
