#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace tavrin::platform {

void prefer_large_pages(void* data, std::size_t size)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t large = 2u << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + large - 1) & ~(large - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(large - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint: failure is harmless
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace tavrin::platform
