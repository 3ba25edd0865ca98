/*
 * Runs both receiving ends of the log queues: the logging process, which passes file-log records
 * to the logger "process", and the main process's drain thread, which passes window-log records to
 * the logger "window". Both loops take records from a LogQueueConsumer until it reports closed,
 * and an error in one record does not end them. LogSession owns the endpoints, the window queue,
 * the drain thread and the logging process's pid, and takes them down in a fixed order.
 */
#include "logging/logger_process.h"

#include <log4cplus/logger.h>

#include <iostream>

#include "logging/handlers.h"
#include "logging/log_conf.h"
#include "platform/process.h"
#include "util/constants.h"
#include "util/fs.h"
#include "util/log.h"

namespace tavrin {

void handle_record(const std::string& logger_name, const LogRecord& record)
{
    // logger_name only selects the appenders; the event keeps the name of the logger that first
    // took the record, and that is what a layout shows.
    log4cplus::Logger::getInstance(logger_name).callAppenders(event_from_record(record));
}

void logger_multiprocess_file(LogQueueConsumer& queue)
{
    load_log_conf(app_file(logger_file_conf));
    for (;;) {
        try {
            auto got = queue.receive();
            if (got.closed) return;
            if (got.record) handle_record("process", *got.record);
        } catch (...) {
            // a record that cannot be written is skipped
        }
    }
}

int run_logger_process(const std::string& file_log_endpoint)
{
    // the logging process never outlives the main process
    platform::end_with_parent();
    init_logging_platform();
    try {
        LogQueueConsumer queue(file_log_endpoint);
        logger_multiprocess_file(queue);
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
        return 1;
    }
    return 0;
}

void handle_log_queue(LogQueueConsumer& queue, const std::function<void(const std::string&)>& task_time)
{
    for (;;) {
        try {
            auto got = queue.receive();
            if (got.closed) break;
            if (!got.record) continue;
            // Runs before the record is handed on, so if task_time throws, that record is skipped
            // and the loop goes on with the next.
            if (!got.record->uuid.empty() && task_time) task_time(got.record->uuid);
            handle_record("window", *got.record);
        } catch (const std::exception& e) {
            std::cout << e.what() << std::endl;
        }
    }
    TLOG_INFO("stop log window");
}

void init_logger_process(const std::string& file_log_endpoint)
{
    for (MPHandler* h : root_handlers<MPHandler>())
        if (!dynamic_cast<MPHandlerWindow*>(h)) h->set_log_queue(file_log_endpoint);
}

LogSession::LogSession()
    : endpoints_(create_log_queue_endpoints()), window_queue_(std::make_unique<LogQueueConsumer>(endpoints_.window_log))
{}

LogSession::~LogSession()
{
    // The drain thread uses the window queue, so it has to be joined before the queue is freed.
    // The folder goes last, after the consumer bound inside it has released its socket.
    close_log();
    window_queue_.reset();
    remove_log_queue_endpoints(endpoints_);
}

void LogSession::start_drain(std::function<void(const std::string&)> task_time)
{
    if (drain_.joinable()) return;
    drain_ = std::thread([this, task_time = std::move(task_time)] { handle_log_queue(*window_queue_, task_time); });
}

void LogSession::start_logger_process(const std::string& executable)
{
    // Tests the stored pid and not whether the process still runs: after the process has died by
    // itself, stop_logger_process must be called before a new one can start.
    if (logger_pid_ > 0) return;
    auto child = platform::start_process(executable, {logger_role_arg, "--file-log=" + endpoints_.file_log}, "", false,
                                         path_text(app_root()));
    logger_pid_ = child.pid;
}

void LogSession::stop_logger_process()
{
    if (logger_pid_ <= 0) return;
    platform::terminate_process(logger_pid_);
    // Waits for the process to be gone before its pid is forgotten.
    platform::wait_process(logger_pid_);
    logger_pid_ = -1;
}

bool LogSession::logger_process_running() const { return logger_pid_ > 0 && platform::process_running(logger_pid_); }

void LogSession::close_log()
{
    for (MPHandler* h : root_handlers<MPHandler>())
        if (!dynamic_cast<MPHandlerWindow*>(h)) h->set_log_queue("");
    // Has to come before the join, because the drain thread may be blocked in receive() and only
    // the close wakes it. A second call, as from the destructor, finds the queue closed, the
    // thread joined and the pid reset.
    if (window_queue_) window_queue_->close();
    if (drain_.joinable()) drain_.join();
    stop_logger_process();
}

}  // namespace tavrin
