#include "app/entry.h"

#include <iostream>
#include <mutex>

#include "logging/handlers.h"
#include "logging/log_conf.h"
#include "logging/logger_process.h"
#include "model/task_file.h"
#include "platform/local_time.h"
#include "platform/process.h"
#include "runtime/run_history.h"
#include "runtime/worker_supervisor.h"
#include "util/constants.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace {

std::mutex& output_mutex()
{
    static std::mutex m;
    return m;
}

void write_lines(const std::string& text)
{
    std::lock_guard lock(output_mutex());
    std::cout << text << std::flush;
}

}  // namespace

void handle_task_message(int channel_fd)
{
    // whole lines only, so that the lines of different workers never interleave
    std::string pending;
    for (;;) {
        std::string chunk = platform::read_some(channel_fd);
        if (chunk.empty()) break;
        pending += chunk;
        size_t last = pending.rfind('\n');
        if (last == std::string::npos) continue;
        write_lines(pending.substr(0, last + 1));
        pending.erase(0, last + 1);
    }
    if (!pending.empty()) write_lines(pending + "\n");
    platform::close_fd(channel_fd);
}

int with_console()
{
    use_default_log_output();
    if (const auto taken = claim_installation()) {
        TLOG_ERROR(*taken);
        return 1;
    }
    warn_missing_settings();
    std::string fault;
    auto tasks = read_task_file(std::string(task_serialize_file), &fault);
    if (!tasks) throw Error(format("任务文件格式错误：{}：{}", task_serialize_file, fault));
    tidy_run_history();

    // the file log, as in window mode: the logging process writes what the workers and this
    // process send it
    LogSession session;
    session.start_logger_process(platform::executable_path());
    auto* file_queue = new MPHandler();
    log4cplus::SharedAppenderPtr to_file(file_queue);
    file_queue->set_log_queue(session.endpoints().file_log);
    log4cplus::Logger::getRoot().addAppender(to_file);
    struct CloseLog {
        LogSession& session;
        log4cplus::SharedAppenderPtr appender;
        ~CloseLog()
        {
            log4cplus::Logger::getRoot().removeAppender(appender);
            appender->close();
            session.close_log();
        }
    } close_log{session, to_file};

    std::mutex failure_mutex;
    std::exception_ptr failure;
    WorkerSupervisor workers(
        {worker_program(),
         {worker_role_arg, console_channel_arg, file_log_arg + session.endpoints().file_log},
         handle_task_message,
         [](const Task& t) { return worker_program_for(t.type); },
         app_file(history_file)},
        [&](const WorkerSupervisor::Event& e) {
            // shown where the workers' own lines appear, in their form: time,
            // level, the task and its process
            if (e.state == WorkerState::Ended && e.exit_status != 0) {
                write_lines(format("{} ERROR {}[{}] {}\n", platform::local_time_text("%Y-%m-%d %H:%M:%S"), e.name,
                                   e.ended_pid, unexpected_end_text(e.name, e.exit_status)));
                return;
            }
            if (e.restart) {
                write_lines(format("重新启动任务：{}", e.name) + "\n");
                return;
            }
            if (e.state != WorkerState::FailedToStart) return;
            std::lock_guard lock(failure_mutex);
            if (!failure) failure = e.failure;
        });
    // a few at a time: each group's processes are running before the next group starts
    constexpr size_t group = workers_started_together;
    for (size_t i = 0; i < tasks->size(); ++i) {
        const auto& task = (*tasks)[i];
        write_lines(task->name + "\n");
        workers.start(*task);
        if ((i + 1) % group == 0)
            for (size_t j = i + 1 - group; j <= i; ++j) workers.wait_started((*tasks)[j]->uuid);
    }
    // a worker that cannot be started ends console mode: the ones started end too
    for (const auto& task : *tasks) workers.wait_started(task->uuid);
    {
        std::lock_guard lock(failure_mutex);
        if (failure) {
            workers.stop_all();
            std::rethrow_exception(failure);
        }
    }
    workers.wait_all();
    return 0;
}

}  // namespace tavrin
