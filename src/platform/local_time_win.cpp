#include "platform/local_time.h"

namespace tavrin::platform {

std::tm local_time(std::time_t t)
{
    std::tm out{};
    ::localtime_s(&out, &t);
    return out;
}

}  // namespace tavrin::platform
