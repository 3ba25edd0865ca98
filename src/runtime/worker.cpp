/*
 * Runs one task in a process of its own: it takes the log channels from the arguments and the task
 * from standard input, sets up logging, attaches the recorder, then starts the timer and waits
 * until it finishes. An exception on the way is logged and gives status 1.
 */
#include "runtime/worker.h"

#include <cstring>
#include <iostream>

#include "logging/log_conf.h"
#include "model/task.h"
#include "model/task_kind.h"
#include "platform/process.h"
#include "runtime/run_recorder.h"
#include "runtime/worker_args.h"
#include "util/constants.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

int run_worker(const std::vector<std::string>& args)
{
    // a worker never outlives the process that started it
    platform::end_with_parent();
    platform::set_process_title(std::string(worker_process_title));
    use_default_log_output();
    LogQueues queues;
    for (const auto& a : args) {
        if (starts_with(a, window_log_arg)) queues.window_log = a.substr(std::strlen(window_log_arg));
        else if (starts_with(a, file_log_arg)) queues.file_log = a.substr(std::strlen(file_log_arg));
        else if (a == console_channel_arg) queues.console_channel = true;
    }
    try {
        auto objects = SerializeXML::load(platform::read_standard_input());
        std::vector<TaskPtr> tasks = objects ? tasks_of(*objects) : std::vector<TaskPtr>{};
        if (tasks.size() != 1) throw Error("任务进程没有收到任务");
        TaskPtr task = tasks.front();
        task->init_logger(queues);
        const TaskKind* kind = find_task_kind(task->type);
        RunRecorder recorder(app_file(history_file), task->uuid, task->name, kind ? kind->key : std::string());
        // After init_logger, because the recorder joins the root logger, and before the timer
        // starts, so that the first run is recorded.
        recorder.install();
        std::unique_ptr<Timer> timer = task->make_timer();
        timer->start();
        timer->join();
        // Detached before logging shuts down; the recorder's destructor, which runs later, then
        // finds nothing to do.
        recorder.uninstall();
        logging_shutdown();
        return 0;
    } catch (const std::exception& e) {
        TLOG_ERROR(make_exception_str(e));
        logging_shutdown();
        return 1;
    }
}

}  // namespace tavrin
