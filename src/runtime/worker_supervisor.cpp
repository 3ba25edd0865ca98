#include "runtime/worker_supervisor.h"

#include "platform/process.h"
#include "util/text.h"
#include "util/fs.h"

namespace tavrin {

std::string unexpected_end_text(const std::string& task_name, int exit_status)
{
    return format("任务进程意外结束：{}，{}", task_name,
                  exit_status < 0 ? std::string("进程被终止") : format("退出码{}", exit_status));
}

struct WorkerSupervisor::Worker {
    std::string uuid;
    std::string name;
    WorkerState state = WorkerState::Stopped;
    // the state the listener has been told of; waiters wait on this one, so that what the
    // listener does with a change is done when they wake
    WorkerState published = WorkerState::Starting;
    long pid = -1;
    bool stop_requested = false;
    int exit_status = 0;
    std::exception_ptr failure;
    std::thread watcher;
};

WorkerSupervisor::WorkerSupervisor(Options options, Listener listener)
    : options_(std::move(options)), listener_(std::move(listener))
{}

WorkerSupervisor::~WorkerSupervisor() { stop_all(); }

void WorkerSupervisor::start(const Task& task)
{
    stop(task.uuid);
    // the state is taken now: edits after this call reach the worker at its next start
    std::string state = SerializeXML::dump({clone_record(task)});
    auto w = std::make_shared<Worker>();
    w->uuid = task.uuid;
    w->name = task.name;
    w->state = WorkerState::Starting;
    {
        std::lock_guard lock(mutex_);
        workers_[w->uuid] = w;
    }
    // told before the watcher exists, so that no later change is published before this one
    notify(*w);
    std::lock_guard lock(mutex_);
    w->watcher = std::thread([this, w, state = std::move(state)] { watch(w, state); });
}

void WorkerSupervisor::watch(const std::shared_ptr<Worker>& w, const std::string& state)
{
    platform::ChildProcess child;
    try {
        child = platform::start_process(options_.program, options_.args, state, static_cast<bool>(options_.output),
                                        path_text(app_root()));
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            w->state = WorkerState::FailedToStart;
            w->failure = std::current_exception();
        }
        notify(*w);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        w->pid = child.pid;
        w->state = WorkerState::Running;
        // a stop that came while the process was being started ends it now
        if (w->stop_requested) platform::terminate_process(child.pid);
    }
    notify(*w);
    if (options_.output && child.output_fd >= 0) options_.output(child.output_fd);
    // the only wait for this process: stop() terminates it and joins this thread
    const int status = platform::wait_process(child.pid);
    {
        std::lock_guard lock(mutex_);
        w->state = w->stop_requested ? WorkerState::Stopped : WorkerState::Ended;
        w->exit_status = status;
        w->pid = -1;
    }
    notify(*w);
}

void WorkerSupervisor::notify(Worker& w)
{
    Event e;
    {
        std::lock_guard lock(mutex_);
        e.uuid = w.uuid;
        e.name = w.name;
        e.state = w.state;
        e.pid = w.pid;
        e.exit_status = w.exit_status;
        e.failure = w.failure;
    }
    if (listener_) listener_(e);
    {
        std::lock_guard lock(mutex_);
        w.published = e.state;
    }
    changed_.notify_all();
}

void WorkerSupervisor::request_stop(Worker& w)
{
    std::lock_guard lock(mutex_);
    w.stop_requested = true;
    if (w.pid > 0 && w.state == WorkerState::Running) platform::terminate_process(w.pid);
}

void WorkerSupervisor::join(Worker& w)
{
    if (w.watcher.joinable() && w.watcher.get_id() != std::this_thread::get_id()) w.watcher.join();
}

void WorkerSupervisor::stop(const std::string& uuid)
{
    std::shared_ptr<Worker> w;
    {
        std::lock_guard lock(mutex_);
        auto it = workers_.find(uuid);
        if (it == workers_.end()) return;
        w = it->second;
        workers_.erase(it);
    }
    request_stop(*w);
    join(*w);
}

void WorkerSupervisor::stop_all()
{
    std::map<std::string, std::shared_ptr<Worker>> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(workers_);
    }
    // every process is asked to end first, then each watcher is joined
    for (auto& [uuid, w] : all) request_stop(*w);
    for (auto& [uuid, w] : all) join(*w);
}

WorkerState WorkerSupervisor::state(const std::string& uuid) const
{
    std::lock_guard lock(mutex_);
    auto it = workers_.find(uuid);
    return it == workers_.end() ? WorkerState::Stopped : it->second->state;
}

bool WorkerSupervisor::active(const std::string& uuid) const
{
    WorkerState s = state(uuid);
    return s == WorkerState::Starting || s == WorkerState::Running;
}

long WorkerSupervisor::pid(const std::string& uuid) const
{
    std::lock_guard lock(mutex_);
    auto it = workers_.find(uuid);
    return it == workers_.end() ? -1 : it->second->pid;
}

WorkerState WorkerSupervisor::wait_started(const std::string& uuid) const
{
    std::unique_lock lock(mutex_);
    auto it = workers_.find(uuid);
    if (it == workers_.end()) return WorkerState::Stopped;
    std::shared_ptr<Worker> w = it->second;
    changed_.wait(lock, [&] { return w->published != WorkerState::Starting; });
    return w->published;
}

void WorkerSupervisor::wait_all() const
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        for (const auto& [uuid, w] : workers_)
            if (w->published != WorkerState::Ended && w->published != WorkerState::FailedToStart) return false;
        return true;
    });
}

}  // namespace tavrin
