/*
 * Each capture hooks its own appender onto the root logger for as long as it lives. Records pass
 * from the root into a mutex-guarded vector, and the query methods search a copy of it, so other
 * threads can keep logging meanwhile.
 */
#include "support/log_capture.h"

#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include "util/log.h"

namespace tavrin::test {

namespace {

class CaptureAppender : public log4cplus::Appender {
public:
    // log4cplus expects this call in the derived destructor, because it uses the virtual close(),
    // which the base destructor could no longer dispatch to this class.
    ~CaptureAppender() override { destructorImpl(); }
    void close() override {}
    std::vector<CapturedRecord> take() const
    {
        std::lock_guard lock(mutex_);
        return records_;
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        std::lock_guard lock(mutex_);
        records_.push_back({event.getLogLevel(), event.getMessage()});
    }

private:
    mutable std::mutex mutex_;
    std::vector<CapturedRecord> records_;
};

}  // namespace

LogCapture::LogCapture()
{
    init_logging_platform();
    appender_ = log4cplus::SharedAppenderPtr(new CaptureAppender);
    appender_->setName("test-capture");
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    // Records that reach the root by inheriting its level are then not dropped for a low level.
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    root.addAppender(appender_);
}

LogCapture::~LogCapture() { log4cplus::Logger::getRoot().removeAppender(appender_); }

std::vector<CapturedRecord> LogCapture::records() const
{
    // The cast holds because the constructor is the only place that sets appender_.
    return static_cast<const CaptureAppender&>(*appender_).take();
}

std::vector<std::string> LogCapture::messages(log4cplus::LogLevel level) const
{
    std::vector<std::string> out;
    for (const auto& r : records())
        if (r.level == level) out.push_back(r.message);
    return out;
}

bool LogCapture::contains(log4cplus::LogLevel level, const std::string& message) const
{
    for (const auto& r : records())
        if (r.level == level && r.message == message) return true;
    return false;
}

size_t LogCapture::count(const std::string& message) const
{
    size_t n = 0;
    for (const auto& r : records())
        if (r.message == message) ++n;
    return n;
}

}  // namespace tavrin::test
