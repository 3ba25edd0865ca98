#pragma once
// Collects the records logged in this process while it is alive.
#include <log4cplus/appender.h>
#include <log4cplus/loglevel.h>

#include <mutex>
#include <string>
#include <vector>

namespace tavrin::test {

struct CapturedRecord {
    log4cplus::LogLevel level;
    std::string message;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<CapturedRecord> records() const;
    // Messages at exactly this level.
    std::vector<std::string> messages(log4cplus::LogLevel level) const;
    bool contains(log4cplus::LogLevel level, const std::string& message) const;
    size_t count(const std::string& message) const;

private:
    log4cplus::SharedAppenderPtr appender_;
};

}  // namespace tavrin::test
