#pragma once
// The command line of the program's internal roles: a task worker and the logging process.
// A worker's task arrives on its standard input, never on the command line.
#include <string>

namespace tavrin {

// The program the workers run: the task worker program beside the running executable, or,
// when an installation lacks it, the running executable's own worker role.
std::string worker_program();

inline constexpr const char* worker_role_arg = "--tavrin-worker";
inline constexpr const char* window_log_arg = "--window-log=";
inline constexpr const char* file_log_arg = "--file-log=";
inline constexpr const char* console_channel_arg = "--console-channel";

}  // namespace tavrin
