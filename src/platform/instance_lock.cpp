#include "platform/instance_lock.h"

#include <cstdint>
#include <cstdio>

namespace tavrin::platform {

std::string instance_lock_name(const std::string& key)
{
    // FNV-1a: the same key gives the same name in every process and every build
    uint64_t h = 1469598103934665603ull;
    for (const unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

}  // namespace tavrin::platform
