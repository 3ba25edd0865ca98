/*
 * Runs posted jobs one at a time in posting order, with the queue and quit flag guarded by one
 * mutex. Posting blocks while the queue is full, and destruction drains the queue before joining
 * the thread.
 */
#include "model/serial_worker.h"

#include <exception>
#include <system_error>

#include "logging/log_conf.h"
#include "util/exception.h"
#include "util/log.h"

namespace tavrin {

// A limit of 0 becomes 1, since post would otherwise wait forever for a queue size below 0.
SerialWorker::SerialWorker(size_t waiting) : waiting_(waiting > 0 ? waiting : 1)
{
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // no thread to be had: each job runs in post
    }
}

SerialWorker::~SerialWorker()
{
    if (!thread_.joinable()) return;
    {
        // Set under the lock so that run cannot test quit_, miss the change and then sleep through
        // the notification.
        std::lock_guard<std::mutex> hold(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void SerialWorker::run_one(const std::function<void()>& job)
{
    try {
        job();
    } catch (const std::exception& e) {
        TLOG_DEBUG(make_exception_str(e));
    }
}

void SerialWorker::post(std::function<void()> job)
{
    if (!thread_.joinable()) {
        run_one(job);
        return;
    }
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return jobs_.size() < waiting_; });
    jobs_.push_back(std::move(job));
    // Posters and the worker wait on the same variable, so waking just one could pick the wrong
    // side.
    changed_.notify_all();
}

void SerialWorker::run()
{
    adopt_log_identity();
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return quit_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // quit, with every job done
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        changed_.notify_all();
        hold.unlock();
        run_one(job);
        job = nullptr;  // what it held goes now, not when the next one comes
        hold.lock();
    }
}

}  // namespace tavrin
