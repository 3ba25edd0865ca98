#pragma once
// The worker process's body: its task arrives on standard input; it sets up the task's
// logging, runs the task's schedule and ends when the schedule does.
#include <string>
#include <vector>

namespace tavrin {

// The worker role, with the arguments after the role's own (the log queues, the console
// channel). Exit status 0, or 1 when the task could not run.
int run_worker(const std::vector<std::string>& args);

}  // namespace tavrin
