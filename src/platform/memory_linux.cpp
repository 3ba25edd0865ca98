#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

void prefer_large_pages_for_heap()
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    // one heap for every thread, grown in large steps; the hint set on the heap's mapping stays
    // with it as it grows
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_TOP_PAD, 96 << 20);
    void* volatile first = ::malloc(1 << 20);  // the heap grows now, by the pad (address space; pages come when touched)
    ::free(first);
    ::mallopt(M_TOP_PAD, 0);
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return;
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        if (!std::strstr(line, "[heap]")) continue;
        unsigned long begin = 0, end = 0;
        if (std::sscanf(line, "%lx-%lx", &begin, &end) == 2 && end > begin)
            ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint: failure is harmless
        break;
    }
    std::fclose(maps);
#endif
}

}  // namespace tavrin::platform
