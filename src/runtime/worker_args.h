#pragma once
// The command line of the program's internal roles: a task worker and the logging process.
// A worker's task arrives on its standard input, never on the command line.
namespace tavrin {

inline constexpr const char* worker_role_arg = "--tavrin-worker";
inline constexpr const char* window_log_arg = "--window-log=";
inline constexpr const char* file_log_arg = "--file-log=";
inline constexpr const char* console_channel_arg = "--console-channel";

}  // namespace tavrin
