#pragma once
// The program's own log appenders, created by class name from the logging configuration
// files: MPHandler (file-log queue), MPHandlerWindow (window-log queue) and
// LogWindowHandler (the log pane).
#include <log4cplus/appender.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/logger.h>
#include <functional>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin {

class LogQueueProducer;
// Takes a record's text as the log pane shows it.
using LogSink = std::function<void(const std::string&)>;

// Puts every record on its queue, stamped with the task's uuid and name. Never waits; with
// no queue, or a queue that cannot take the record, the record is dropped silently.
class MPHandler : public log4cplus::Appender {
public:
    MPHandler();
    explicit MPHandler(const log4cplus::helpers::Properties& props);
    ~MPHandler() override;

    void close() override;
    // Connects the handler to a queue endpoint; empty: no queue.
    void set_log_queue(const std::string& endpoint);
    void set_identity(const std::string& uuid, const std::string& task_name);
    std::string uuid() const;
    std::string task_name() const;

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override;

private:
    mutable std::mutex state_mutex_;
    std::unique_ptr<LogQueueProducer> queue_;
    std::string uuid_;
    std::string task_name_;
};

class MPHandlerWindow : public MPHandler {
public:
    using MPHandler::MPHandler;
};

// Formats each record as rich text coloured by level and hands it to the pane's sink.
class LogWindowHandler : public log4cplus::Appender {
public:
    explicit LogWindowHandler(int max_len = 100);
    explicit LogWindowHandler(const log4cplus::helpers::Properties& props);
    ~LogWindowHandler() override;

    void close() override {}
    int max_len() const { return max_len_; }
    // What carries each record's text to the pane (the window's signal, from any thread);
    // empty: none.
    void set_log_signal(LogSink signal);
    // The record's text as the pane shows it.
    std::string format(const log4cplus::spi::InternalLoggingEvent& event);

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override;

private:
    int max_len_;
    LogSink log_signal_;
};

// The colour of a level in the log pane.
std::string log_color(int level);

// Registers the three appender classes with log4cplus (idempotent).
void register_log_handlers();

// The root logger's appenders of a class.
template <class T>
std::vector<T*> root_handlers()
{
    std::vector<T*> out;
    for (auto& a : log4cplus::Logger::getRoot().getAllAppenders())
        if (auto* h = dynamic_cast<T*>(a.get())) out.push_back(h);
    return out;
}

}  // namespace tavrin
