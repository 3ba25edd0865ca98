#pragma once
#include <cstddef>

namespace tavrin::platform {

// A hint that a large buffer about to be filled is better backed by large pages (fewer page
// faults while it fills). Does nothing where the system has no such hint.
void prefer_large_pages(void* data, std::size_t size);

}  // namespace tavrin::platform
