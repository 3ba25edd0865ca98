#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <climits>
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

void keep_freed_memory(std::size_t bytes)
{
#ifdef __GLIBC__
    const int b = static_cast<int>(std::min<std::size_t>(bytes, INT_MAX));
    ::mallopt(M_MMAP_THRESHOLD, std::min(b, 32 << 20));  // glibc's largest
    ::mallopt(M_TRIM_THRESHOLD, b);
#else
    (void)bytes;
#endif
}

void release_freed_memory()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace tavrin::platform
