#pragma once
// A task: one named, schedulable job with its kind, collector, schedule and identity.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/filter.h"
#include "model/proxy.h"
#include "model/serialize.h"
#include "model/task_timer.h"

namespace tavrin {

// The stored kind of a task. Each kind defines its value beside its collector
// (collectors/<kind>/<kind>_kind.h); TaskTypeNA is a task of no kind.
enum TaskType : int {
    TaskTypeNA = 0,
};

// Display texts of the registered kinds, in the order the system lists kinds.
const std::vector<std::pair<int, std::string>>& task_type_dict();
// The kind's text; empty for TaskTypeNA and unknown values.
std::string task_type_text(int type);

// Where a worker's log records go: the two queue endpoints (empty when absent), and
// whether the worker's standard output is the console's channel.
struct LogQueues {
    std::string window_log;
    std::string file_log;
    bool console_channel = false;
};

class Task : public Record {
    TAVRIN_RECORD(Task)
public:
    Task();

    std::string name;
    int type = TaskTypeNA;
    bool use_proxy = false;
    ProxyPtr proxy;
    FilterPtr filter;
    TimerParamPtr timer_param;
    bool status = false;
    std::string last_call_time;
    std::string uuid;

    std::string to_string() const override { return name; }

    // A new, unstarted timer for the task's schedule.
    std::unique_ptr<Timer> make_timer();
    // Sets up the worker's logging.
    void init_logger(const LogQueues& queues);
    // The body of the worker process: logging, then the timer thread started; the worker
    // waits for the returned timer.
    std::unique_ptr<Timer> run(const LogQueues& queues);
};

using TaskPtr = std::shared_ptr<Task>;

// The tasks among loaded objects, in order.
std::vector<TaskPtr> tasks_of(const List& objects);

}  // namespace tavrin
