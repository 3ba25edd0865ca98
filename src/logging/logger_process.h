#pragma once
// The logging process, which alone writes the file log, and the main process's drain of
// the window-log queue.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "logging/log_queue.h"

namespace tavrin {

// Internal arguments that make the executable act as the logging process.
inline constexpr const char* logger_role_arg = "--tavrin-logger";

// Hands a rebuilt record to a named logger's appenders (and on to its ancestors'),
// whatever the logger's own level.
void handle_record(const std::string& logger_name, const LogRecord& record);

// The body of the logging process: loads config/logging_file.conf, then forever hands each
// record of the file-log queue to the logger named `process`. Returns when the queue closes.
void logger_multiprocess_file(LogQueueConsumer& queue);
// The logging process role: binds the file-log endpoint and runs the loop.
int run_logger_process(const std::string& file_log_endpoint);

// The drain of the window-log queue: stamps the task's last call time through `task_time`
// for records that carry a uuid and hands each record to the logger named `window`. Ends
// with "stop log window" once the queue is closed.
void handle_log_queue(LogQueueConsumer& queue, const std::function<void(const std::string&)>& task_time);

// Gives the root logger's MPHandler appenders the file-log queue (main process).
void init_logger_process(const std::string& file_log_endpoint);

// The main process's side of logging in window mode: the two queues, the logging process
// and the window-log queue's consumer.
class LogSession {
public:
    LogSession();
    ~LogSession();

    const LogQueueEndpoints& endpoints() const { return endpoints_; }
    LogQueueConsumer& window_queue() { return *window_queue_; }

    // Starts the drain thread of the window-log queue (handle_log_queue); it ends at close_log.
    void start_drain(std::function<void(const std::string&)> task_time);

    // Starts the logging process (the same executable in its logging role).
    void start_logger_process(const std::string& executable);
    // Terminates the logging process, if it was started.
    void stop_logger_process();
    bool logger_process_running() const;
    // Closes the file-log queue and the window-log queue (the drain ends), then stops the
    // logging process.
    void close_log();

private:
    LogQueueEndpoints endpoints_;
    std::unique_ptr<LogQueueConsumer> window_queue_;
    std::thread drain_;
    long logger_pid_ = -1;
};

}  // namespace tavrin
