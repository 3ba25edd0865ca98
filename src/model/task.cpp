/*
 * Turns a stored task into running work. The task's fields are listed once in a table, its
 * schedule selects one of three timer classes, and its filter becomes the timer's target. In a
 * worker, run sets up logging, then starts the timer and hands it to the caller.
 */
#include "model/task.h"

#include "logging/log_conf.h"
#include "model/task_kind.h"
#include "platform/uuid.h"
#include "util/constants.h"
#include "util/fs.h"
#include "util/text.h"

namespace tavrin {

const std::vector<std::pair<int, std::string>>& task_type_dict() { return task_kind_texts(); }

std::string task_type_text(int type) { return text_of(task_type_dict(), type); }

const FieldTable& Task::field_table()
{
    static const FieldTable t = Fields<Task>()
                                    .text("name", &Task::name)
                                    .integer("type", &Task::type)
                                    .boolean("use_proxy", &Task::use_proxy)
                                    .record("proxy", &Task::proxy)
                                    .record("filter", &Task::filter)
                                    .record("timer_param", &Task::timer_param)
                                    .boolean("status", &Task::status)
                                    .text("last_call_time", &Task::last_call_time)
                                    .text("uuid", &Task::uuid);
    return t;
}

void register_core_records(ClassMap& map)
{
    add_record_class<Task>(map);
    add_record_class<Filter>(map);
    add_record_class<TimerParam>(map);
    add_record_class<Proxy>(map);
}

// Each new task starts with a fresh uuid, which a value set through the field table can replace.
Task::Task() : uuid(platform::new_time_uuid()) {}

std::unique_ptr<Timer> Task::make_timer()
{
    // The target captures its own copy of the pointer, so giving the task another filter later
    // does not change a timer already made.
    FilterPtr f = filter;
    Timer::Target target = [f](const RunArgs& args) {
        if (f) f->execute(args);
    };
    RunArgs kwargs{use_proxy ? proxy : nullptr};
    // A task without a schedule runs once, as does one whose pattern is neither repeated nor
    // timed.
    int pattern = timer_param ? timer_param->repeated_pattern : RepeatedPatternOnce;
    switch (pattern) {
    case RepeatedPatternRepeated: return std::make_unique<TimerRepeated>(target, kwargs, timer_param);
    case RepeatedPatternTimer: return std::make_unique<Timer>(target, kwargs, timer_param);
    default: return std::make_unique<TimerOnce>(target, kwargs, timer_param);
    }
}

void Task::init_logger(const LogQueues& queues)
{
    load_log_conf(app_file(logger_task_conf));
    init_task_log_handlers(queues.window_log, queues.file_log, uuid, name);
    if (queues.console_channel) add_console_channel(name);
}

std::unique_ptr<Timer> Task::run(const LogQueues& queues)
{
    // Logging comes first because the timer's thread adopts the log identity as soon as it starts
    // and may log at once.
    init_logger(queues);
    std::unique_ptr<Timer> timer = make_timer();
    timer->start();
    return timer;
}

std::vector<TaskPtr> tasks_of(const List& objects)
{
    std::vector<TaskPtr> out;
    // Objects that are not records, and records of another class, are skipped.
    for (const auto& obj : objects)
        if (auto r = obj.get_if<RecordPtr>())
            if (auto t = std::dynamic_pointer_cast<Task>(*r)) out.push_back(t);
    return out;
}

}  // namespace tavrin
