#include "app/entry.h"

#include "logging/log_conf.h"
#include "util/log.h"

namespace tavrin {

int with_gui(int, char**)
{
    use_default_log_output();
    TLOG_ERROR("窗口模式尚不可用：请在config/SYS.INI的[GUI]中设置console = True，以控制台模式运行。");
    return 1;
}

}  // namespace tavrin
