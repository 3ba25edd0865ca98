#include "app/entry.h"

#include <iostream>
#include <mutex>
#include <thread>

#include "logging/log_conf.h"
#include "model/task_file.h"
#include "platform/process.h"
#include "util/constants.h"
#include "util/exception.h"
#include "util/log.h"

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
    auto tasks = read_task_file(std::string(task_serialize_file));
    if (!tasks) throw Error(format("任务文件格式错误：{}", task_serialize_file));

    const std::string self = platform::executable_path();
    std::vector<std::thread> listeners;
    try {
        for (const auto& task : *tasks) {
            write_lines(task->name + "\n");
            std::string state = SerializeXML::dump({task});
            auto child = platform::start_process(self, {worker_role_arg, console_channel_arg}, state, true);
            task->process = child.pid;
            listeners.emplace_back([fd = child.output_fd, pid = child.pid] {
                handle_task_message(fd);
                platform::wait_process(pid);
            });
        }
    } catch (...) {
        // a worker that cannot be started ends console mode: the ones already started end too
        for (const auto& task : *tasks)
            if (task->process > 0) platform::terminate_process(task->process);
        for (auto& t : listeners) t.join();
        throw;
    }
    for (auto& t : listeners) t.join();
    return 0;
}

}  // namespace tavrin
