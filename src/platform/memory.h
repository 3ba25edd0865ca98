#pragma once
#include <cstddef>

namespace tavrin::platform {

// A hint that a large buffer about to be filled is better backed by large pages (fewer page
// faults while it fills). Does nothing where the system has no such hint.
void prefer_large_pages(void* data, std::size_t size);
// Lets the allocator keep up to `bytes` of freed memory, large blocks included, for the
// allocations that follow, instead of handing it back to the system at once: for work that
// builds and drops buffers of the same sizes over and over.
void keep_freed_memory(std::size_t bytes);
// Hands the freed memory kept so back to the system.
void release_freed_memory();
// The large-page hint for the heap the calling thread allocates from, now and as it grows
// (within its reserved range), for work whose many small allocations add up to tens of
// megabytes. Call it on each thread that does such work, after keep_freed_memory().
void prefer_large_pages_for_heap();

}  // namespace tavrin::platform
