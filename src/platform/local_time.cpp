#include "platform/local_time.h"

namespace tavrin::platform {

std::string local_time_text(const char* pattern)
{
    const std::tm now = local_time(std::time(nullptr));
    char text[128];
    const size_t n = std::strftime(text, sizeof text, pattern, &now);
    return std::string(text, n);
}

}  // namespace tavrin::platform
