/*
 * Configures log4cplus for a process from a property file, from a built-in console default, or as
 * a worker that writes to standard output. The built-in outputs are attached to the root logger
 * under fixed names, by which later calls find them. One process-wide task identity is kept here:
 * init_task_log_handlers stores it and passes it to the root's queue appenders, and
 * adopt_log_identity copies it into the calling thread's diagnostic context.
 */
#include "logging/log_conf.h"

#include <log4cplus/configurator.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/mdc.h>

#include <filesystem>
#include <iostream>
#include <memory>

#include "logging/handlers.h"
#include "logging/log_queue.h"
#include "logging/log_record.h"
#include "util/fs.h"
#include "util/log.h"

namespace tavrin {

namespace {

constexpr const char* default_appender_name = "tavrin-default-output";

LogIdentity& identity()
{
    static LogIdentity id;
    return id;
}

// Doubles each percent sign so that the text prints as it stands inside a layout pattern: "50%m"
// becomes "50%%m" and is not expanded to the message.
std::string escape_pattern(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

}  // namespace

const LogIdentity& log_identity() { return identity(); }

void load_log_conf(const std::string& file)
{
    init_logging_platform();
    std::error_code ec;
    // The error_code overload makes a failed lookup count as a missing file instead of throwing.
    // The return comes before the reset, so the current configuration stays.
    if (!std::filesystem::is_regular_file(fs_path(file), ec)) return;
    register_log_handlers();
    try {
        log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
        log4cplus::PropertyConfigurator::doConfigure(LOG4CPLUS_STRING_TO_TSTRING(file));
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
    }
}

void use_default_log_output()
{
    init_logging_platform();
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    // The fixed name makes a repeated call do nothing; a second appender would print each warning
    // twice.
    if (root.getAppender(default_appender_name)) return;
    log4cplus::SharedAppenderPtr out(new log4cplus::ConsoleAppender(true, true));
    out->setName(default_appender_name);
    out->setThreshold(log4cplus::WARN_LOG_LEVEL);
    out->setLayout(std::make_unique<log4cplus::PatternLayout>("%D{%Y-%m-%d %H:%M:%S} %-5p %m%n"));
    root.addAppender(out);
}

void init_task_log_handlers(const std::string& window_log, const std::string& file_log, const std::string& uuid,
                            const std::string& task_name)
{
    identity() = LogIdentity{uuid, task_name};
    adopt_log_identity();
    for (MPHandler* h : root_handlers<MPHandler>()) {
        h->set_log_queue(dynamic_cast<MPHandlerWindow*>(h) ? window_log : file_log);
        h->set_identity(uuid, task_name);
    }
}

void adopt_log_identity()
{
    const LogIdentity& id = identity();
    // The diagnostic context belongs to one thread, so each thread that should show the identity
    // has to call this itself. In a process without a task nothing is put there.
    if (id.uuid.empty() && id.task_name.empty()) return;
    log4cplus::getMDC().put(mdc_uuid, id.uuid);
    log4cplus::getMDC().put(mdc_task_name, id.task_name);
}

void logging_shutdown()
{
    // Appenders go first, while the queues they may push to still exist.
    log4cplus::Logger::shutdown();
    shutdown_log_queues();
}

void add_console_channel(const std::string& task_name)
{
    init_logging_platform();
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    // The default output would otherwise repeat warnings and errors on standard error.
    if (root.getAppender(default_appender_name)) root.removeAppender(default_appender_name);
    log4cplus::SharedAppenderPtr out(new log4cplus::ConsoleAppender(false, true));
    out->setName("tavrin-console-channel");
    out->setThreshold(log4cplus::INFO_LOG_LEVEL);
    out->setLayout(std::make_unique<log4cplus::PatternLayout>("%D{%Y-%m-%d %H:%M:%S} %-5p " +
                                                              escape_pattern(task_name) + "[%i] %m%n"));
    root.addAppender(out);
}

}  // namespace tavrin
