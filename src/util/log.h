#pragma once
// Logging goes through log4cplus. The macros keep the source file, line and function of
// each record; messages are UTF-8 text.
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace tavrin {

// The logger of the program's own records.
log4cplus::Logger& app_logger();

// Makes sure log4cplus is initialised in this process (idempotent).
void init_logging_platform();

}  // namespace tavrin

#define TLOG_DEBUG(msg) LOG4CPLUS_DEBUG(::tavrin::app_logger(), msg)
#define TLOG_INFO(msg) LOG4CPLUS_INFO(::tavrin::app_logger(), msg)
#define TLOG_WARN(msg) LOG4CPLUS_WARN(::tavrin::app_logger(), msg)
#define TLOG_ERROR(msg) LOG4CPLUS_ERROR(::tavrin::app_logger(), msg)
