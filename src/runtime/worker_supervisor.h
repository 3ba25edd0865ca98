#pragma once
// The worker supervisor: starts a task's worker process, stops it, notices that it ended and
// starts a loop or target task's worker again at its next schedule when it ended
// unexpectedly. Both run modes use it; the window and the console only say which task to
// start or stop.
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/task.h"

namespace tavrin {

enum class WorkerState {
    Stopped,  // never started, or stopped here
    Starting,  // its process is being started
    Running,  // its process runs
    Ended,  // its process ended by itself or from outside
    FailedToStart,  // its process could not be started
};

// start, stop and stop_all are called from one thread (the window's or the console's); the
// queries and waits from any. Restarts are made on the supervisor's own thread.
class WorkerSupervisor;

// The line that reports a worker which ended by itself with a failure or was killed.
std::string unexpected_end_text(const std::string& task_name, int exit_status);

// How many workers both run modes start together before the next few: enough to overlap
// their start-up, few enough that the window or console stays responsive meanwhile.
inline constexpr size_t workers_started_together = 4;

class WorkerSupervisor {
public:
    struct Options {
        std::string program;  // the executable the workers run
        std::vector<std::string> args;  // their arguments
        // When set, a worker's standard output is a channel handed here (on the worker's
        // watcher thread), which reads it until it closes.
        std::function<void(int fd)> output;
        // When set, the executable for each task instead (a program of the task's kind).
        std::function<std::string(const Task&)> program_for = {};
        // When set, the run history in which a worker's run left open by its end (a stop, a
        // kill, a crash) is closed as interrupted.
        std::string history_file = {};
    };
    // What changed for a task's worker.
    struct Event {
        std::string uuid;
        std::string name;
        WorkerState state = WorkerState::Stopped;
        long pid = -1;
        int exit_status = 0;  // Ended: the exit status, -1 when killed
        long ended_pid = -1;  // Ended: the process that ended
        std::exception_ptr failure;  // FailedToStart: why
        bool restart = false;  // Starting: again, after the worker ended unexpectedly
    };
    // Called on the worker's watcher thread or the restart thread; it must not start or stop
    // workers itself.
    using Listener = std::function<void(const Event&)>;

    explicit WorkerSupervisor(Options options, Listener listener = {});
    // Stops every worker.
    ~WorkerSupervisor();
    WorkerSupervisor(const WorkerSupervisor&) = delete;
    WorkerSupervisor& operator=(const WorkerSupervisor&) = delete;

    // Starts the task's worker with the task's state as it is now; a worker of the task that
    // runs is stopped first. Returns at once: the process is started in the background.
    // When the worker ends with a failure or is killed, a loop task's worker is started again
    // one interval later and a target task's at once (it waits for its time anew); a manual
    // task's is not.
    void start(const Task& task);
    // Ends the task's worker and waits for its end, or cancels its pending restart; nothing
    // when it has neither.
    void stop(const std::string& uuid);
    void stop_all();

    WorkerState state(const std::string& uuid) const;
    // Starting or running.
    bool active(const std::string& uuid) const;
    // The worker's process id; -1 when it has none.
    long pid(const std::string& uuid) const;
    // Waits until the task's worker is no longer starting and the listener has been told;
    // gives its state.
    WorkerState wait_started(const std::string& uuid) const;
    // Waits until every worker has ended or failed to start with no restart pending, and the
    // listener has been told.
    void wait_all() const;
    // Whether the task's worker ended and waits to be started again.
    bool restart_pending(const std::string& uuid) const;

private:
    struct Worker;
    // Publishes the worker's start and starts its watcher.
    void launch(const std::shared_ptr<Worker>& w);
    void watch(const std::shared_ptr<Worker>& w);
    // The restart thread: starts each pending restart when it is due.
    void restart_loop();
    // Tells the listener of the worker's state, then wakes the waiters.
    void notify(Worker& w);
    // Ends the worker's process (or, while it starts, makes its watcher end it), and waits for
    // the watcher, the only one that waits for the process.
    void request_stop(Worker& w);
    void join(Worker& w);

    Options options_;
    Listener listener_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<Worker>> workers_;
    bool closing_ = false;
    std::thread restarter_;
};

}  // namespace tavrin
