/*
 * Starts log4cplus and fetches the program's logger once each, on first use, the library always
 * before the logger.
 */
#include "util/log.h"

#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

namespace tavrin {

void init_logging_platform() { static log4cplus::Initializer initializer; }

log4cplus::Logger& app_logger()
{
    static log4cplus::Logger logger = [] {
        init_logging_platform();
        return log4cplus::Logger::getInstance("tavrin");
    }();
    return logger;
}

}  // namespace tavrin
