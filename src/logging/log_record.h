#pragma once
// A log record as it crosses between processes: every attribute of a log4cplus event plus
// the task's identity.
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

struct LogRecord {
    std::string logger;
    int level = 0;
    std::string level_name;
    std::string message;
    std::int64_t time_us = 0;  // since the epoch, UTC
    std::string file;
    int line = 0;
    std::string function;
    std::int64_t process = 0;
    std::string thread;  // thread name
    std::string thread2;  // thread id
    std::string uuid;
    std::string task_name;
};

// Keys under which a rebuilt event carries the attributes that log4cplus has no slot for;
// layouts show them with %X{task_name}, %X{uuid}, %X{process}, %X{log_color}.
inline constexpr const char* mdc_uuid = "uuid";
inline constexpr const char* mdc_task_name = "task_name";
inline constexpr const char* mdc_process = "process";
inline constexpr const char* mdc_log_color = "log_color";

LogRecord record_from_event(const log4cplus::spi::InternalLoggingEvent& event, const std::string& uuid,
                            const std::string& task_name);
log4cplus::spi::InternalLoggingEvent event_from_record(const LogRecord& record);

// Wire form: a version byte, the numbers in little-endian order, each text as its length
// and bytes. Any text survives, whatever it holds.
std::string encode_record(const LogRecord& record);
// nullopt when the bytes are not a whole record.
std::optional<LogRecord> decode_record(std::string_view bytes);

}  // namespace tavrin
