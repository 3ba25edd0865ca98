#pragma once
// Logging configuration of the program's processes.
#include <string>

namespace tavrin {

// Loads a log4cplus property file as the process's logging configuration, replacing the
// loggers and appenders configured so far. A missing file changes nothing; a failure is
// written on standard output and the process carries on.
void load_log_conf(const std::string& file);

// What a process logs without any configuration: warnings and above on standard error.
void use_default_log_output();

// The identity of the task this process runs (empty in the main process).
struct LogIdentity {
    std::string uuid;
    std::string task_name;
};
const LogIdentity& log_identity();

// Gives the root logger's queue appenders their endpoints and every appender the task's
// identity.
void init_task_log_handlers(const std::string& window_log, const std::string& file_log, const std::string& uuid,
                            const std::string& task_name);

// Gives the calling thread the task's identity, for layouts that show %X{task_name}.
void adopt_log_identity();

// Releases the appenders and the queues, handing over what producers still hold (bounded
// wait); called once as the process ends.
void logging_shutdown();

// Console mode: the worker's records, info and above, go to its standard output, which is
// the channel the console process reads.
void add_console_channel(const std::string& task_name);

}  // namespace tavrin
