/*
 * Drives WorkerSupervisor with a stub executable in place of real task workers and checks the
 * states, process ids, restarts and output it reports. The tests start a worker for a task, wait
 * until the start is decided, then let the stub exit, kill it or stop it through the supervisor.
 * What the supervisor reports lands in Events, which is read under its mutex because ends and
 * restarts are noticed in the background. Whatever the callbacks capture is declared before the
 * supervisor, so it is destroyed after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "collectors/data_mask/data_mask_kind.h"
#include "collectors/pb/pb_kind.h"
#include "model/task.h"
#include "model/task_kind.h"
#include "model/task_timer.h"
#include "platform/process.h"
#include "runtime/worker_args.h"
#include "runtime/worker_supervisor.h"
#include "support/temp_dir.h"
#include "util/exception.h"

using namespace tavrin;
using tavrin::test::TempDir;

namespace {

// The macro has to expand to a string holding the stub's path. It goes first in the supervisor's
// options, followed by the stub's arguments and the handler for its output.
const std::string stub = TAVRIN_WORKER_STUB;

// Sets the name and nothing else. Later questions to the supervisor go by task->uuid, so two tasks
// in one test must differ in it.
TaskPtr make_task(const std::string& name)
{
    auto t = std::make_shared<Task>();
    t->name = name;
    return t;
}

// A file that does not exist yet reads as an empty string, which the polling for the state file
// relies on. Binary mode keeps the bytes as written for the exact comparison.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The events the supervisor reported, in order.
struct Events {
    // Guards seen, also where a test looks at seen directly. It is not recursive, so nothing that
    // locks it may be called while it is held.
    std::mutex mutex;
    std::vector<WorkerSupervisor::Event> seen;
    // The returned callback keeps a pointer to this object, so Events must neither move nor die
    // before the supervisor that calls it.
    WorkerSupervisor::Listener listener()
    {
        return [this](const WorkerSupervisor::Event& e) {
            std::lock_guard lock(mutex);
            seen.push_back(e);
        };
    }
    std::vector<WorkerState> states()
    {
        std::lock_guard lock(mutex);
        std::vector<WorkerState> out;
        for (const auto& e : seen) out.push_back(e.state);
        return out;
    }
};

}  // namespace

TEST(WorkerSupervisor, StartsInTheBackgroundWithTheTaskStateAndStops)
{
    TempDir dir;
    const std::string state_file = dir.str() + "/state.xml";
    Events events;
    WorkerSupervisor workers({stub, {state_file, "wait"}, {}}, events.listener());
    TaskPtr task = make_task("甲");
    workers.start(*task);
    // Must hold without waiting: a worker counts as active from start() on, before it has a
    // process id to show.
    EXPECT_TRUE(workers.active(task->uuid));  // at once, while the process starts
    ASSERT_EQ(workers.wait_started(task->uuid), WorkerState::Running);
    const long pid = workers.pid(task->uuid);
    ASSERT_GT(pid, 0);
    // the worker gets the task's serialized state, as the task file holds it
    for (int i = 0; i < 200 && read_file(state_file).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The polling gives up after 200 tries of 10 ms, about 2 seconds. A file still missing then
    // reads as empty and fails here.
    EXPECT_EQ(read_file(state_file), SerializeXML::dump({clone_record(*task)}));

    workers.stop(task->uuid);
    EXPECT_EQ(workers.state(task->uuid), WorkerState::Stopped);
    EXPECT_EQ(workers.pid(task->uuid), -1);
    // Uses the pid saved before the stop, as the supervisor now gives -1. It holds only if stop()
    // returns after the process has gone, not merely after asking it to end.
    EXPECT_FALSE(platform::process_running(pid));
    // Compares the whole list, so a repeated or additional event fails as well as a missing one.
    EXPECT_EQ(events.states(),
              (std::vector<WorkerState>{WorkerState::Starting, WorkerState::Running, WorkerState::Stopped}));
    workers.stop(task->uuid);  // not running: nothing
}

TEST(WorkerSupervisor, StartingAgainReplacesTheTasksWorker)
{
    // With an empty file name the stub opens no file and drops the state it read; "wait" keeps it
    // up until it is terminated.
    WorkerSupervisor workers({stub, {"", "wait"}, {}});
    TaskPtr a = make_task("甲"), b = make_task("乙");
    workers.start(*a);
    workers.start(*b);
    workers.wait_started(a->uuid);
    // Kept for comparison, because after the second start the supervisor answers with the new
    // worker's pid under the same uuid.
    const long first = workers.pid(a->uuid);
    workers.start(*a);
    workers.wait_started(a->uuid);
    EXPECT_GT(workers.pid(a->uuid), 0);
    EXPECT_NE(workers.pid(a->uuid), first);
    EXPECT_FALSE(platform::process_running(first));
    // The other task's worker must have survived the replacement, which shows that workers are
    // kept apart by uuid.
    workers.wait_started(b->uuid);
    EXPECT_TRUE(workers.active(b->uuid));
    workers.stop_all();
    EXPECT_FALSE(workers.active(a->uuid));
    EXPECT_FALSE(workers.active(b->uuid));
}

TEST(WorkerSupervisor, NoticesAWorkerThatEndsByItselfOrIsKilled)
{
    struct Case {
        std::string then;
        bool kill;
        // The status the last event should carry: the stub's own exit code, or -1 for a killed
        // worker, which has none.
        int status;
    } cases[] = {{"0", false, 0}, {"3", false, 3}, {"wait", true, -1}};
    for (const auto& c : cases) {
        Events events;
        WorkerSupervisor workers({stub, {"", c.then}, {}}, events.listener());
        TaskPtr task = make_task("甲");
        workers.start(*task);
        // Running is demanded only of the worker to be killed, which stays up until then. The
        // others exit by themselves right after their start.
        const WorkerState started = workers.wait_started(task->uuid);
        if (c.kill) {
            ASSERT_EQ(started, WorkerState::Running);
            platform::terminate_process(workers.pid(task->uuid));
        }
        workers.wait_all();
        EXPECT_EQ(workers.state(task->uuid), WorkerState::Ended) << c.then;
        EXPECT_FALSE(workers.active(task->uuid));
        // Locked only after wait_all(): the listener needs the same mutex, so holding it during
        // the wait would block the very report being waited for.
        std::lock_guard lock(events.mutex);
        ASSERT_FALSE(events.seen.empty());
        EXPECT_EQ(events.seen.back().state, WorkerState::Ended);
        EXPECT_EQ(events.seen.back().exit_status, c.status) << c.then;
        EXPECT_EQ(events.seen.back().name, "甲");
    }
}

// Whether a worker is started again depends on the task's timer pattern and on how the worker
// ended. The repeated and timer patterns restart after a kill, and the repeated one also after
// exit status 3; a clean exit with 0 or the once pattern leaves the task ended.
TEST(WorkerSupervisor, AScheduledTaskWhoseWorkerEndsUnexpectedlyIsStartedAgain)
{
    struct Case {
        const char* what;
        int pattern;
        std::string then;  // what the stub does: "wait" to be killed, or an exit status
        bool restarted;
    } cases[] = {
        {"loop, killed", RepeatedPatternRepeated, "wait", true},
        {"target, killed", RepeatedPatternTimer, "wait", true},
        {"loop, failed", RepeatedPatternRepeated, "3", true},
        {"loop, ended well", RepeatedPatternRepeated, "0", false},
        {"manual, killed", RepeatedPatternOnce, "wait", false},
    };
    for (const auto& c : cases) {
        Events events;
        WorkerSupervisor workers({stub, {"", c.then}, {}}, events.listener());
        TaskPtr task = make_task("甲");
        task->timer_param = std::make_shared<TimerParam>();
        task->timer_param->repeated_pattern = c.pattern;
        task->timer_param->interval = 0;  // a loop task's next call is due at once
        workers.start(*task);
        // Excludes only a failed start, since a stub told to exit at once need not be found
        // running.
        ASSERT_NE(workers.wait_started(task->uuid), WorkerState::FailedToStart);
        // Used only in the "wait" cases, where the stub is still up and the pid is that of a live
        // process.
        const long first = workers.pid(task->uuid);
        if (c.then == "wait") platform::terminate_process(first);
        // Takes the lock on each call, so it can be polled while events arrive but must not be
        // called with the lock already held.
        auto restarted = [&] {
            std::lock_guard lock(events.mutex);
            for (const auto& e : events.seen)
                if (e.restart) return true;
            return false;
        };
        if (c.restarted) {
            // Allows up to 500 steps of 10 ms, about 5 seconds, for the end to be noticed and the
            // restart reported.
            for (int i = 0; i < 500 && !restarted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(restarted()) << c.what;
            ASSERT_NE(workers.wait_started(task->uuid), WorkerState::FailedToStart);
            // The stub that exits with 3 does so again after its restart, so only the waiting stub
            // has a steady state and pid to check.
            if (c.then == "wait") {
                EXPECT_EQ(workers.state(task->uuid), WorkerState::Running) << c.what;
                EXPECT_NE(workers.pid(task->uuid), first) << c.what;
            }
            // the end is told before the new start
            std::lock_guard lock(events.mutex);
            auto ended = std::find_if(events.seen.begin(), events.seen.end(),
                                      [](const auto& e) { return e.state == WorkerState::Ended; });
            auto again = std::find_if(events.seen.begin(), events.seen.end(), [](const auto& e) { return e.restart; });
            // Compares positions of the first end and the first restart: Starting, Running, Ended,
            // Starting gives 2 < 3. Without an Ended event the left side is the list's size, and
            // the check fails.
            EXPECT_LT(ended - events.seen.begin(), again - events.seen.begin()) << c.what;
            EXPECT_EQ(again->state, WorkerState::Starting);
        } else {
            workers.wait_all();
            EXPECT_EQ(workers.state(task->uuid), WorkerState::Ended) << c.what;
            EXPECT_FALSE(workers.restart_pending(task->uuid)) << c.what;
            EXPECT_FALSE(restarted()) << c.what;
        }
        // The lock taken in the branch above is released by now; stopping a worker reports events,
        // and the listener needs the mutex for that.
        workers.stop_all();
    }
}

TEST(WorkerSupervisor, StoppingATaskDropsItsPendingRestart)
{
    Events events;
    WorkerSupervisor workers({stub, {"", "wait"}, {}}, events.listener());
    TaskPtr task = make_task("甲");
    task->timer_param = std::make_shared<TimerParam>();
    task->timer_param->repeated_pattern = RepeatedPatternRepeated;
    task->timer_param->interval = 30;  // the next call is half an hour away
    workers.start(*task);
    ASSERT_EQ(workers.wait_started(task->uuid), WorkerState::Running);
    platform::terminate_process(workers.pid(task->uuid));
    // The kill returns before the supervisor has noticed the end, so the pending restart has to be
    // polled for.
    for (int i = 0; i < 500 && !workers.restart_pending(task->uuid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(workers.restart_pending(task->uuid));
    // A task that waits for its restart has no worker and does not count as active.
    EXPECT_FALSE(workers.active(task->uuid));
    workers.stop(task->uuid);
    EXPECT_FALSE(workers.restart_pending(task->uuid));
    workers.wait_all();  // nothing left to wait for
    std::lock_guard lock(events.mutex);
    for (const auto& e : events.seen) EXPECT_FALSE(e.restart);
}

TEST(WorkerPrograms, ATaskRunsInTheProgramOfItsKindWhenItLiesBesideTheExecutable)
{
    // the test programs lie beside the worker programs
    const std::filesystem::path bin = std::filesystem::path(platform::executable_path()).parent_path();
    EXPECT_EQ(worker_program(), (bin / "tavrin-task").string());
    EXPECT_EQ(worker_program_for(TaskTypePB), (bin / "tavrin-task-pb").string());
    EXPECT_EQ(worker_program_for(TaskTypeDataMask), (bin / "tavrin-task-datamask").string());
    EXPECT_EQ(worker_program_for(TaskTypeNA), worker_program());  // no kind: the program of every kind
    // every kind has its program: the build names them as the lookup does
    for (const auto& kind : task_kinds()) EXPECT_NE(worker_program_for(kind.type), worker_program()) << kind.key;

    // the supervisor starts each task's program
    Events events;
    std::vector<std::string> asked;
    WorkerSupervisor::Options options{stub, {"", "0"}, {}};
    // Chooses the program per task and notes who asked. Returning the stub keeps the real worker
    // programs from being run.
    options.program_for = [&](const Task& t) {
        asked.push_back(t.name);
        return stub;
    };
    WorkerSupervisor workers(std::move(options), events.listener());
    TaskPtr task = make_task("甲");
    workers.start(*task);
    workers.wait_all();
    // Read without a lock, after wait_all(). Exactly one entry means that a single start asks for
    // the program once.
    EXPECT_EQ(asked, std::vector<std::string>{"甲"});
}

TEST(WorkerSupervisor, AProgramThatCannotStartIsReportedWithItsCause)
{
    Events events;
    WorkerSupervisor workers({"/no/such/program", {}, {}}, events.listener());
    TaskPtr task = make_task("甲");
    workers.start(*task);
    EXPECT_EQ(workers.wait_started(task->uuid), WorkerState::FailedToStart);
    EXPECT_FALSE(workers.active(task->uuid));
    std::lock_guard lock(events.mutex);
    ASSERT_FALSE(events.seen.empty());
    EXPECT_EQ(events.seen.back().state, WorkerState::FailedToStart);
    // Checks only that a cause is attached, not what it says.
    EXPECT_TRUE(events.seen.back().failure);
}

TEST(WorkerSupervisor, HandsTheWorkersOutputChannelOver)
{
    std::mutex mutex;
    std::string output;
    // The handler owns the descriptor: it reads until an empty chunk marks the end of the output,
    // then closes it.
    WorkerSupervisor workers({stub, {"", "0"}, [&](int fd) {
                                  for (std::string chunk; !(chunk = platform::read_some(fd)).empty();) {
                                      std::lock_guard lock(mutex);
                                      output += chunk;
                                  }
                                  platform::close_fd(fd);
                              }});
    TaskPtr task = make_task("甲");
    workers.start(*task);
    workers.wait_started(task->uuid);
    workers.wait_all();
    // The output is complete only if wait_all() also waits for the handler, not just for the
    // process.
    std::lock_guard lock(mutex);
    EXPECT_EQ(output, "started\n");
}
