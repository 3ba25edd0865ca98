#include "runtime/worker_supervisor.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "model/task_kind.h"
#include "model/task_timer.h"
#include "platform/process.h"
#include "runtime/run_history.h"
#include "runtime/worker_args.h"
#include "util/constants.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace {
// The program of that name (before its ".exe" the suffix) beside the running executable;
// empty when there is none.
std::string program_beside(const std::string& suffix)
{
    std::string name(task_worker_executable);
    const size_t ext = name.rfind(".exe");
    name.insert(ext == std::string::npos ? name.size() : ext, suffix);
    const std::filesystem::path beside = fs_path(platform::executable_path()).parent_path() / fs_path(name);
    std::error_code ec;
    return std::filesystem::is_regular_file(beside, ec) ? path_text(beside) : std::string();
}
}  // namespace

std::string worker_program()
{
    std::string program = program_beside("");
    return program.empty() ? platform::executable_path() : program;
}

std::string worker_program_for(int task_type)
{
    const TaskKind* kind = find_task_kind(task_type);
    std::string program = kind ? program_beside("-" + to_lower(kind->key)) : std::string();
    return program.empty() ? worker_program() : program;
}

std::string unexpected_end_text(const std::string& task_name, int exit_status)
{
    return format("任务进程意外结束：{}，{}", task_name,
                  exit_status < 0 ? std::string("进程被终止") : format("退出码{}", exit_status));
}

struct WorkerSupervisor::Worker {
    std::string uuid;
    std::string name;
    std::string task_state;  // what the worker is given on its standard input
    std::string program;  // the program it runs
    int pattern = RepeatedPatternOnce;
    int interval_minutes = 0;
    bool restarted = false;  // started again after an unexpected end
    bool restart_pending = false;
    std::chrono::steady_clock::time_point restart_at;
    WorkerState state = WorkerState::Stopped;
    // the state the listener has been told of; waiters wait on this one, so that what the
    // listener does with a change is done when they wake
    WorkerState published = WorkerState::Starting;
    long pid = -1;
    long ended_pid = -1;  // the process of the last run that ended
    bool stop_requested = false;
    int exit_status = 0;
    std::exception_ptr failure;
    std::thread watcher;
};

WorkerSupervisor::WorkerSupervisor(Options options, Listener listener)
    : options_(std::move(options)), listener_(std::move(listener)), restarter_([this] { restart_loop(); })
{}

WorkerSupervisor::~WorkerSupervisor()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    restarter_.join();
    stop_all();
}

void WorkerSupervisor::start(const Task& task)
{
    stop(task.uuid);
    auto w = std::make_shared<Worker>();
    w->uuid = task.uuid;
    w->name = task.name;
    // the state is taken now: edits after this call reach the worker at its next start
    w->task_state = SerializeXML::dump({clone_record(task)});
    w->program = options_.program_for ? options_.program_for(task) : options_.program;
    if (task.timer_param) {
        w->pattern = task.timer_param->repeated_pattern;
        w->interval_minutes = std::max(task.timer_param->interval, 0);
    }
    w->state = WorkerState::Starting;
    {
        std::lock_guard lock(mutex_);
        workers_[w->uuid] = w;
    }
    launch(w);
}

void WorkerSupervisor::launch(const std::shared_ptr<Worker>& w)
{
    // told before the watcher exists, so that no later change is published before this one
    notify(*w);
    std::lock_guard lock(mutex_);
    w->watcher = std::thread([this, w] { watch(w); });
}

void WorkerSupervisor::restart_loop()
{
    std::unique_lock lock(mutex_);
    while (!closing_) {
        // the earliest restart whose end the listener has been told of
        std::shared_ptr<Worker> next;
        for (const auto& [uuid, w] : workers_)
            if (w->restart_pending && w->published == WorkerState::Ended && (!next || w->restart_at < next->restart_at))
                next = w;
        if (!next) {
            changed_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < next->restart_at) {
            changed_.wait_until(lock, next->restart_at);
            continue;
        }
        auto fresh = std::make_shared<Worker>();
        fresh->uuid = next->uuid;
        fresh->name = next->name;
        fresh->task_state = next->task_state;
        fresh->program = next->program;
        fresh->pattern = next->pattern;
        fresh->interval_minutes = next->interval_minutes;
        fresh->restarted = true;
        fresh->state = WorkerState::Starting;
        next->restart_pending = false;
        workers_[fresh->uuid] = fresh;
        lock.unlock();
        join(*next);  // its watcher has told of the end and returns
        launch(fresh);
        lock.lock();
    }
}

void WorkerSupervisor::watch(const std::shared_ptr<Worker>& w)
{
    platform::ChildProcess child;
    try {
        child = platform::start_process(w->program, options_.args, w->task_state, static_cast<bool>(options_.output),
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
    if (!options_.history_file.empty()) {
        try {
            RunHistory(options_.history_file).interrupt_open_runs(child.pid);
        } catch (const std::exception& e) {
            TLOG_ERROR(e.what());
        }
    }
    {
        std::lock_guard lock(mutex_);
        w->state = w->stop_requested ? WorkerState::Stopped : WorkerState::Ended;
        w->exit_status = status;
        w->ended_pid = child.pid;
        w->pid = -1;
        // an unexpected end of a scheduled task: its next call is made by a new worker
        if (w->state == WorkerState::Ended && status != 0 &&
            (w->pattern == RepeatedPatternRepeated || w->pattern == RepeatedPatternTimer)) {
            w->restart_pending = true;
            const auto delay = std::chrono::minutes(w->pattern == RepeatedPatternRepeated ? w->interval_minutes : 0);
            w->restart_at = std::chrono::steady_clock::now() + delay;
        }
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
        e.ended_pid = w.ended_pid;
        e.exit_status = w.exit_status;
        e.failure = w.failure;
        e.restart = w.restarted && w.state == WorkerState::Starting;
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
            if ((w->published != WorkerState::Ended && w->published != WorkerState::FailedToStart) ||
                w->restart_pending)
                return false;
        return true;
    });
}

bool WorkerSupervisor::restart_pending(const std::string& uuid) const
{
    std::lock_guard lock(mutex_);
    auto it = workers_.find(uuid);
    return it != workers_.end() && it->second->restart_pending;
}

}  // namespace tavrin
