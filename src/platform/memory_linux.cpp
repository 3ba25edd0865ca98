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
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint: failure is harmless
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

void prefer_large_pages_for_heap()
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    // A block from the calling thread's heap tells which mapping that is. The main heap is
    // first grown by a large pad in one step, so that the hinted mapping covers what follows
    // (a later growth would be a mapping of its own); a thread's heap is reserved whole up
    // front (the part not yet in use without access) and opened as it grows, so the hint on
    // both parts covers it.
    ::mallopt(M_TOP_PAD, 64 << 20);
    void* volatile probe = ::malloc(100 << 10);
    const auto at = reinterpret_cast<unsigned long>(probe);
    ::free(probe);
    ::mallopt(M_TOP_PAD, 128 << 10);  // glibc's default
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return;
    unsigned long begin = 0, end = 0;
    bool found = false;
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long b = 0, e = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%lx-%lx %7s", &b, &e, perms) != 3) continue;
        if (!found && b <= at && at < e) {
            begin = b;
            end = e;
            found = true;
        } else if (found) {
            if (b == end && std::strcmp(perms, "---p") == 0) end = e;  // the reserved rest
            break;
        }
    }
    std::fclose(maps);
    if (found) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint: failure is harmless
#endif
}

}  // namespace tavrin::platform
