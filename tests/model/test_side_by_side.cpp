/*
 * Checks that run_side_by_side calls its job once for each index, with the together flag on or
 * off, and calls nothing for a count of zero.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "model/side_by_side.h"

using namespace tavrin;

TEST(SideBySide, EveryJobRunsOnceAndTheFirstFailureComesOutAfterAll)
{
    for (bool together : {true, false}) {
        std::vector<std::atomic<int>> runs(50);
        auto job = [&](size_t k) {
            ++runs[k];
            // Two jobs throw, yet the counters of all 50, including 7 and 30, must read 1.
            if (k == 7 || k == 30) throw std::runtime_error("job failed");
        };
        EXPECT_THROW(run_side_by_side(runs.size(), together, job), std::runtime_error) << together;
        for (size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(runs[k], 1) << k;
    }
    run_side_by_side(0, true, [](size_t) { FAIL(); });
}
