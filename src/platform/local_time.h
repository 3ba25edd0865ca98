#pragma once
// The local calendar time of a moment, in the system's time zone.
#include <ctime>
#include <string>

namespace tavrin::platform {

// The broken-down local time of `t`; safe to call from any thread.
std::tm local_time(std::time_t t);

// The current local time written with a strftime pattern (for example "%Y%m%d").
std::string local_time_text(const char* pattern);

}  // namespace tavrin::platform
