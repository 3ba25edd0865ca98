// A stand-in worker for the logging tests: sets up its logging from
// config/logging_task.conf like a task worker, logs COUNT numbered records from a second
// thread, and ends.
// Usage: log_producer FILE_ENDPOINT WINDOW_ENDPOINT UUID NAME COUNT
#include <cstdlib>
#include <string>
#include <thread>

#include "logging/log_conf.h"
#include "util/log.h"

int main(int argc, char** argv)
{
    if (argc != 6) return 2;
    const std::string file_log = argv[1] == std::string("-") ? "" : argv[1];
    const std::string window_log = argv[2] == std::string("-") ? "" : argv[2];
    const long count = std::atol(argv[5]);
    tavrin::load_log_conf("config/logging_task.conf");
    tavrin::init_task_log_handlers(window_log, file_log, argv[3], argv[4]);
    std::thread worker([&] {
        tavrin::adopt_log_identity();
        for (long i = 0; i < count; ++i) TLOG_INFO("record " << i);
    });
    worker.join();
    tavrin::logging_shutdown();
    return 0;
}
