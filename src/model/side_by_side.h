#pragma once
// Independent jobs spread over the machine's processors (two at most).
#include <cstddef>
#include <functional>

namespace tavrin {

// Runs job(0) … job(count - 1) on up to two threads (one when the machine has a single core,
// or when `together` is false). The first exception a job lets out is thrown once all are done.
void run_side_by_side(size_t count, bool together, const std::function<void(size_t)>& job);

}  // namespace tavrin
