/*
 * Hands out job indices one at a time from a shared atomic counter, so the calling thread and its
 * helper, if any, each take the next index as soon as they are free.
 */
#include "model/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tavrin {

void run_side_by_side(size_t count, bool together, const std::function<void(size_t)>& job)
{
    const size_t threads =
        together ? std::min<size_t>(count, std::max(1u, std::min(2u, std::thread::hardware_concurrency()))) : 1;
    std::atomic<size_t> next{0};
    std::mutex failed_mutex;
    std::exception_ptr failed;
    auto work = [&] {
        for (size_t k; (k = next++) < count;) {
            try {
                job(k);
            } catch (...) {
                std::lock_guard lock(failed_mutex);
                if (!failed) failed = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // no thread to spare: the jobs left run here
    }
    work();
    // The helpers use this frame's locals by reference, so they must end before it does.
    for (auto& t : helpers) t.join();
    if (failed) std::rethrow_exception(failed);
}

}  // namespace tavrin
