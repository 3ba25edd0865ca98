/*
 * Carries log records out of log4cplus, either onto a queue or, as coloured HTML, into a sink for
 * the log pane. The appenders are created by name from configuration, so register_log_handlers()
 * has to run before a configuration naming them is loaded. Queue, identity and sink are attached
 * afterwards through setters, and records arriving before that are dropped. The queue handler
 * guards its state with its own mutex, while the window handler relies on the appender's lock.
 */
#include "logging/handlers.h"

#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/factory.h>

#include <iostream>

#include "logging/log_queue.h"
#include "logging/log_record.h"

namespace tavrin {

// --- queue handlers ---------------------------------------------------------------------

MPHandler::MPHandler() = default;
MPHandler::MPHandler(const log4cplus::helpers::Properties& props) : log4cplus::Appender(props) {}

// log4cplus needs this call in the derived destructor, so that close() runs while the queue and
// mutex still exist.
MPHandler::~MPHandler() { destructorImpl(); }

void MPHandler::close()
{
    std::lock_guard lock(state_mutex_);
    // Records that arrive after closing find no queue and are dropped in append().
    queue_.reset();
    closed = true;
}

void MPHandler::set_log_queue(const std::string& endpoint)
{
    std::unique_ptr<LogQueueProducer> next;
    if (!endpoint.empty()) {
        try {
            // Connected before the lock is taken, so threads that are logging don't wait for it.
            next = std::make_unique<LogQueueProducer>(endpoint);
        } catch (...) {
            next.reset();  // an endpoint that cannot be used is the same as no queue
        }
    }
    std::lock_guard lock(state_mutex_);
    queue_ = std::move(next);
}

void MPHandler::set_identity(const std::string& uuid, const std::string& task_name)
{
    std::lock_guard lock(state_mutex_);
    uuid_ = uuid;
    task_name_ = task_name;
}

std::string MPHandler::uuid() const
{
    std::lock_guard lock(state_mutex_);
    return uuid_;
}

std::string MPHandler::task_name() const
{
    std::lock_guard lock(state_mutex_);
    return task_name_;
}

void MPHandler::append(const log4cplus::spi::InternalLoggingEvent& event)
{
    // Held through the push, so the queue cannot be replaced halfway and the uuid and name always
    // belong together.
    std::lock_guard lock(state_mutex_);
    if (!queue_) return;
    queue_->push(record_from_event(event, uuid_, task_name_));
}

// --- window handler ---------------------------------------------------------------------

std::string log_color(int level)
{
    // Levels are compared for equality, so debug, trace and custom levels in between fall through
    // to black.
    if (level == log4cplus::FATAL_LOG_LEVEL || level == log4cplus::ERROR_LOG_LEVEL) return "red";
    if (level == log4cplus::WARN_LOG_LEVEL) return "#FF7F00";
    if (level == log4cplus::INFO_LOG_LEVEL) return "blue";
    return "black";
}

namespace {

std::string html_escape(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        // Works on single characters, so the ampersand of an escape is not escaped again: "a<b &
        // c" becomes "a&lt;b &amp; c". Bytes of multibyte UTF-8 characters never equal these cases
        // and pass unchanged.
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "<br/>"; break;
        default: out += c;
        }
    }
    return out;
}

// The colour is read from the record's diagnostic context, where format() places it.
const char* const default_window_pattern =
    "<span style=\"color:%X{log_color}\">%D{%Y-%m-%d %H:%M:%S} %-5p %X{task_name} %m</span>";

}  // namespace

LogWindowHandler::LogWindowHandler(int max_len) : max_len_(max_len)
{
    setLayout(std::make_unique<log4cplus::PatternLayout>(default_window_pattern));
}

LogWindowHandler::LogWindowHandler(const log4cplus::helpers::Properties& props)
    : log4cplus::Appender(props), max_len_(100)
{
    int value = 0;
    // A missing, unreadable or non-positive value keeps the 100 set above.
    if (props.getInt(value, "max_len") && value > 0) max_len_ = value;
    // A layout named in the configuration was already set up by the base constructor and must not
    // be replaced.
    if (!props.exists("layout")) setLayout(std::make_unique<log4cplus::PatternLayout>(default_window_pattern));
}

LogWindowHandler::~LogWindowHandler() { destructorImpl(); }

std::string LogWindowHandler::format(const log4cplus::spi::InternalLoggingEvent& event)
{
    // the pane shows rich text: what the record carries is escaped, then coloured by level
    log4cplus::MappedDiagnosticContextMap mdc = event.getMDCCopy();
    for (auto& [key, value] : mdc) value = html_escape(value);
    // Set after the escaping loop, so it also overrides a value the record brought under the same
    // key.
    mdc[mdc_log_color] = log_color(event.getLogLevel());
    // The event is shared with the other appenders, so the escaped text goes into a new one that
    // keeps the original time, thread and source position.
    log4cplus::spi::InternalLoggingEvent copy(event.getLoggerName(), event.getLogLevel(), event.getNDC(), mdc,
                                              html_escape(event.getMessage()), event.getThread(), event.getThread2(),
                                              event.getTimestamp(), event.getFile(), event.getLine(),
                                              event.getFunction());
    log4cplus::tostringstream out;
    layout->formatAndAppend(out, copy);
    return out.str();
}

void LogWindowHandler::append(const log4cplus::spi::InternalLoggingEvent& event)
{
    if (!log_signal_) return;  // append runs under the appender's lock
    try {
        // The sink runs with the appender's lock held, so a slow one holds up other threads
        // logging here.
        log_signal_(format(event));
    } catch (const std::exception& e) {
        // Reported on standard output, because a log record from here would come back to this
        // appender.
        std::cout << "LogWindowHandler emit error." << e.what() << std::endl;
        getErrorHandler()->error(e.what());
    }
}

void LogWindowHandler::set_log_signal(LogSink signal)
{
    // the appender's own lock is held while a record is appended, so the sink cannot go away
    // in the middle of a record
    log4cplus::thread::MutexGuard guard(access_mutex);
    log_signal_ = std::move(signal);
}

// --- registration -----------------------------------------------------------------------

void register_log_handlers()
{
    static std::once_flag once;
    // Runs once even when several threads call it together. The names given below are the ones
    // configuration files must use.
    std::call_once(once, [] {
        auto& reg = log4cplus::spi::getAppenderFactoryRegistry();
        reg.put(
            std::make_unique<log4cplus::spi::FactoryTempl<MPHandler, log4cplus::spi::AppenderFactory>>("MPHandler"));
        reg.put(std::make_unique<log4cplus::spi::FactoryTempl<MPHandlerWindow, log4cplus::spi::AppenderFactory>>(
            "MPHandlerWindow"));
        reg.put(std::make_unique<log4cplus::spi::FactoryTempl<LogWindowHandler, log4cplus::spi::AppenderFactory>>(
            "LogWindowHandler"));
    });
}

}  // namespace tavrin
