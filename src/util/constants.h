#pragma once
// Fixed file names and paths of the system, relative to the working directory.
#include <array>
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
inline constexpr std::string_view db_template_dir = "config/db_template";
inline constexpr std::string_view download_info_path = "config/download_info";
inline constexpr std::string_view pb_conf_file = "config/pb_business.conf";
inline constexpr std::string_view ufx_conf_file = "config/ufx/t2sdk.ini";
inline constexpr std::string_view ufx_msg_format = "config/ufx/ufx_msg_format.json";
inline constexpr std::string_view ufx_data_dict = "config/ufx/ufx_data_dict.json";
inline constexpr std::string_view eqd_resp_msg_format = "config/eqd/eqd_resp_msg_format.json";
inline constexpr std::string_view eqd_data_dict = "config/eqd/eqd_data_dict.json";
inline constexpr std::string_view ta_api_zxtg = "config/TA/ta_api_zxtg.json";
inline constexpr std::string_view logger_conf = "config/logging.conf";
inline constexpr std::string_view logger_task_conf = "config/logging_task.conf";
inline constexpr std::string_view logger_file_conf = "config/logging_file.conf";
inline constexpr std::string_view data_mask_security_pool = "config/data_mask/security_pool.csv";
inline constexpr std::array<std::string_view, 11> support_ext = {".xls", ".xlsx", ".txt", ".htm", ".html", ".pdf",
                                                                 ".csv", ".rar",  ".zip", ".7z",  ".xml"};

// The name every task worker process carries.
inline constexpr std::string_view worker_process_title = "tavrin task";
// The file that receives the long form of a failure that escapes a run mode.
inline constexpr std::string_view std_err_file = "std.err";

}  // namespace tavrin
