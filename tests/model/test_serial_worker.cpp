#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "model/serial_worker.h"
#include "support/log_capture.h"

using namespace tavrin;
using tavrin::test::LogCapture;

TEST(SerialWorker, RunsEveryJobInOrderOnAThreadOfItsOwnBeforeItEnds)
{
    std::vector<int> done;
    std::atomic<bool> elsewhere{true};
    const auto caller = std::this_thread::get_id();
    {
        SerialWorker worker(2);
        for (int i = 0; i < 50; ++i)
            worker.post([&, i] {
                elsewhere = elsewhere && std::this_thread::get_id() != caller;
                done.push_back(i);
            });
    }
    ASSERT_EQ(done.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(done[static_cast<size_t>(i)], i);
    EXPECT_TRUE(elsewhere);
}

TEST(SerialWorker, ACallerThatRunsAheadWaitsWhileTheBoundIsFull)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> posted{0};
    SerialWorker worker(2);
    std::thread caller([&] {
        worker.post([released] { released.wait(); });  // taken at once, then held
        for (int i = 0; i < 3; ++i) {
            worker.post([] {});
            ++posted;
        }
    });
    // two wait their turn; the third cannot be handed over while the first job is held
    for (int i = 0; i < 200 && posted < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(posted.load(), 2);
    release.set_value();
    caller.join();
    EXPECT_EQ(posted.load(), 3);
}

TEST(SerialWorker, AJobThatThrowsIsLoggedAndTheNextRuns)
{
    LogCapture log;
    bool next = false;
    {
        SerialWorker worker(1);
        worker.post([] { throw std::runtime_error("保存失败"); });
        worker.post([&] { next = true; });
    }
    EXPECT_TRUE(next);
    bool logged = false;
    for (const auto& m : log.messages(log4cplus::DEBUG_LOG_LEVEL))
        logged = logged || m.find("保存失败") != std::string::npos;
    EXPECT_TRUE(logged);
}
