#include "app/entry.h"

#include <cstring>
#include <iostream>

#include "collectors/collectors.h"
#include "logging/log_conf.h"
#include "logging/logger_process.h"
#include "platform/process.h"
#include "runtime/worker.h"
#include "util/constants.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/settings_ini.h"

namespace tavrin {

int app_main(int argc, char** argv)
{
    platform::prepare_standard_streams();
    register_collectors();
    if (argc > 1 && std::strcmp(argv[1], worker_role_arg) == 0)
        return run_worker(std::vector<std::string>(argv + 2, argv + argc));
    if (argc > 2 && std::strcmp(argv[1], logger_role_arg) == 0 && starts_with(argv[2], file_log_arg))
        return run_logger_process(std::string(argv[2] + std::strlen(file_log_arg)));
    try {
        IniFile ini = IniFile::read(app_file(sys_ini));
        if (ini.get("GUI", "console").value_or("") == "True") return with_console();
        return with_gui(argc, argv);
    } catch (const std::exception& e) {
        use_default_log_output();
        TLOG_ERROR(make_exception_str(e));
        log_std_err(e);
        return 1;
    }
}

}  // namespace tavrin
