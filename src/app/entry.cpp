/*
 * Chooses the role of the process from its command line and then from the settings, and holds the
 * start-up checks that a mode calls for itself. The collectors are registered before any role is
 * chosen. A worker, logging or history argument leads straight to that role and returns its exit
 * status; otherwise the settings file decides between console and window mode. Console mode first
 * claims the installation folder, then warns of missing settings.
 */
#include "app/entry.h"

#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>

#include "collectors/collectors.h"
#include "logging/log_conf.h"
#include "logging/logger_process.h"
#include "model/task_kind.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "runtime/worker.h"
#include "util/constants.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/settings_ini.h"

namespace tavrin {

// No value means that start-up may go on; a text means that another process holds this folder. The
// path is made canonical so that a folder reached through a symbolic link gives the same lock
// name. A lock that can't be tried only causes a warning and doesn't stop the program.
std::optional<std::string> claim_installation()
{
    std::error_code ec;
    const std::filesystem::path base =
        app_root().empty() ? std::filesystem::current_path() : std::filesystem::absolute(app_root());
    std::filesystem::path folder = std::filesystem::weakly_canonical(base, ec);
    // This tidies the path by its text alone, without resolving links: /a/./b/../c becomes /a/c.
    if (ec) folder = base.lexically_normal();
    const std::string text = path_text(folder);
    std::string error;
    switch (platform::acquire_instance_lock(text, error)) {
    case platform::InstanceLock::Acquired: return std::nullopt;
    case platform::InstanceLock::HeldByAnother: return format("Tavrin已经启动！\n安装目录：{}", text);
    case platform::InstanceLock::Failed: break;
    }
    TLOG_WARN(format("无法确认本目录是否已有Tavrin运行：{}", error));
    return std::nullopt;
}

std::vector<std::string> missing_settings()
{
    IniFile ini;
    try {
        ini = IniFile::read(app_file(sys_ini));
    } catch (const std::exception&) {
        return {};  // reported where it is read
    }
    std::vector<KindSetting> settings = {
        {"GUI", "", "以窗口模式运行"},
        {"MENU", "", "工具栏不显示任何任务按钮"},
        {"SYS", "FILE_OUT_DATE_DAY", "不归档过时的输出文件"},
        {"SYS", "FILE_OUT_DATE_DIR", "不归档过时的输出文件"},
    };
    for (const TaskKind& kind : task_kinds())
        settings.insert(settings.end(), kind.settings.begin(), kind.settings.end());
    std::vector<std::string> lines;
    std::set<std::string> sections_told;
    // an empty key stands for the section as a whole
    for (const auto& s : settings) {
        if (!ini.has_section(s.section)) {
            // A missing section is told once, with the text of its first entry, however many of
            // its keys are listed.
            if (sections_told.insert(s.section).second)
                lines.push_back(format("{}缺少[{}]，{}", sys_ini, s.section, s.assumed));
        } else if (!s.key.empty() && !ini.get(s.section, s.key)) {
            lines.push_back(format("{}的[{}]缺少{}，{}", sys_ini, s.section, s.key, s.assumed));
        }
    }
    return lines;
}

void warn_missing_settings()
{
    for (const auto& line : missing_settings()) TLOG_WARN(line);
}

int app_main(int argc, char** argv)
{
    platform::prepare_standard_streams();
    register_collectors();
    // With no further arguments argv + 2 equals argv + argc, and the worker gets an empty list.
    if (argc > 1 && std::strcmp(argv[1], worker_role_arg) == 0)
        return run_worker(std::vector<std::string>(argv + 2, argv + argc));
    if (argc > 2 && std::strcmp(argv[1], logger_role_arg) == 0 && starts_with(argv[2], file_log_arg))
        return run_logger_process(std::string(argv[2] + std::strlen(file_log_arg)));
    if (argc > 1 && std::strcmp(argv[1], "--history") == 0)
        return print_history(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
    try {
        IniFile ini = IniFile::read(app_file(sys_ini));
        // Only the exact text "True" selects console mode; a missing key or "true" opens the
        // window.
        if (ini.get("GUI", "console").value_or("") == "True") return with_console();
        return with_gui(argc, argv);
    } catch (const std::exception& e) {
        // The failure may come before either mode has set up its log, so an output is set here
        // before the error is logged.
        use_default_log_output();
        TLOG_ERROR(make_exception_str(e));
        log_std_err(e);
        return 1;
    }
}

}  // namespace tavrin
