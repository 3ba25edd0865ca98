#include "platform/memory.h"

namespace tavrin::platform {

void prefer_large_pages(void*, std::size_t)
{
    // large pages on Windows need a privilege that users do not have: nothing to hint
}

}  // namespace tavrin::platform
