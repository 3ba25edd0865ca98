#pragma once
// Fixed file names and paths of the system, relative to the working directory.
#include <string_view>

namespace tavrin {

#ifdef _WIN32
inline constexpr std::string_view execute_name = "Tavrin.exe";
inline constexpr std::string_view task_worker_executable = "tavrin-task.exe";
#else
inline constexpr std::string_view execute_name = "Tavrin";
inline constexpr std::string_view task_worker_executable = "tavrin-task";
#endif
inline constexpr std::string_view task_serialize_file = "task.xml";
inline constexpr std::string_view sys_ini = "config/SYS.INI";
inline constexpr std::string_view logger_conf = "config/logging.conf";
inline constexpr std::string_view logger_task_conf = "config/logging_task.conf";
inline constexpr std::string_view logger_file_conf = "config/logging_file.conf";

// The name every task worker process carries.
inline constexpr std::string_view worker_process_title = "tavrin task";
// The file that receives the long form of a failure that escapes a run mode.
inline constexpr std::string_view std_err_file = "std.err";

}  // namespace tavrin
