#pragma once
// The command line of the program's internal roles: a task worker and the logging process.
// A worker's task arrives on its standard input, never on the command line.
#include <string>

namespace tavrin {

// The program the workers run: the task worker program beside the running executable, or,
// when an installation lacks it, the running executable's own worker role.
std::string worker_program();
// The program for a task of a kind: the worker program of that kind alone
// (tavrin-task-<kind key in lower case>) when it lies beside the running executable, else
// worker_program().
std::string worker_program_for(int task_type);

inline constexpr const char* worker_role_arg = "--tavrin-worker";
inline constexpr const char* window_log_arg = "--window-log=";
inline constexpr const char* file_log_arg = "--file-log=";
inline constexpr const char* console_channel_arg = "--console-channel";

}  // namespace tavrin
