#include "platform/memory.h"

namespace tavrin::platform {

void prefer_large_pages(void*, std::size_t)
{
    // large pages on Windows need a privilege that users do not have: nothing to hint
}

void keep_freed_memory(std::size_t)
{
    // the Windows heap keeps freed blocks by itself
}

void release_freed_memory()
{
    // nothing is held back on Windows
}

void prefer_large_pages_for_heap()
{
    // large pages need a privilege that users do not have, as above
}

}  // namespace tavrin::platform
