#pragma once
// Work handed off to a thread of its own, done in the order it was given, while the caller goes
// on with what only it can do (reading from a server, say).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tavrin {

class SerialWorker {
public:
    // At most `waiting` jobs wait their turn: a caller that runs ahead waits in `post`, so what
    // the jobs hold stays bounded.
    explicit SerialWorker(size_t waiting);
    // Runs every job given, then ends the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Hands a job over. The thread logs under the task's name, as the caller does; a job that
    // throws is logged and the next one runs. Without a thread to be had, the job runs here.
    void post(std::function<void()> job);

private:
    void run();
    static void run_one(const std::function<void()>& job);

    const size_t waiting_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool quit_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace tavrin
