/*
 * Converts log4cplus events to LogRecord and back, and records to bytes and back. A producing
 * process goes from event to record to bytes, and the receiving one runs the same path in reverse.
 * The encoder and decoder must list the fields in the same order, since the bytes carry no field
 * names. What an event has no slot for, such as the uuid and the sending process, travels in its
 * diagnostic context.
 */
#include "logging/log_record.h"

#include <log4cplus/loglevel.h>

#include <chrono>

#include "platform/process.h"

namespace tavrin {

namespace {

// Must change whenever the fields or their order do; decode_record refuses records that start with
// another value.
constexpr unsigned char wire_version = 1;

// Shifting instead of copying memory gives the same bytes on any machine: 300 (0x12C) is written
// as 2C 01 and six zero bytes.
void put_u64(std::string& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_text(std::string& out, const std::string& s)
{
    put_u64(out, s.size());
    out += s;
}

// Consumes the view from the front. Once a read fails, ok stays false and later texts come back
// empty, so the caller can read all fields and check once at the end.
struct Reader {
    std::string_view in;
    bool ok = true;
    std::uint64_t u64()
    {
        if (in.size() < 8) {
            ok = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
        in.remove_prefix(8);
        return v;
    }
    std::string text()
    {
        std::uint64_t n = u64();
        // The length comes from the bytes themselves, so it is compared with what is left before
        // anything is copied.
        if (!ok || n > in.size()) {
            ok = false;
            return {};
        }
        std::string s(in.substr(0, n));
        in.remove_prefix(n);
        return s;
    }
};

}  // namespace

LogRecord record_from_event(const log4cplus::spi::InternalLoggingEvent& event, const std::string& uuid,
                            const std::string& task_name)
{
    LogRecord r;
    r.logger = event.getLoggerName();
    r.level = event.getLogLevel();
    r.level_name = log4cplus::getLogLevelManager().toString(event.getLogLevel());
    r.message = event.getMessage();
    r.time_us = std::chrono::duration_cast<std::chrono::microseconds>(event.getTimestamp().time_since_epoch()).count();
    r.file = event.getFile();
    r.line = event.getLine();
    r.function = event.getFunction();
    // Taken here because the event is still in the process that logged it; the receiver could only
    // see its own pid.
    r.process = platform::current_pid();
    r.thread = event.getThread();
    r.thread2 = event.getThread2();
    r.uuid = uuid;
    r.task_name = task_name;
    return r;
}

log4cplus::spi::InternalLoggingEvent event_from_record(const LogRecord& r)
{
    log4cplus::MappedDiagnosticContextMap mdc;
    mdc[mdc_uuid] = r.uuid;
    mdc[mdc_task_name] = r.task_name;
    mdc[mdc_process] = std::to_string(r.process);
    log4cplus::helpers::Time time{log4cplus::helpers::Duration(r.time_us)};
    return log4cplus::spi::InternalLoggingEvent(r.logger, r.level, "", mdc, r.message, r.thread, r.thread2, time,
                                                r.file, r.line, r.function);
}

std::string encode_record(const LogRecord& r)
{
    std::string out;
    out.reserve(128 + r.message.size() + r.file.size() + r.function.size());
    out += static_cast<char>(wire_version);
    // Going through int64 extends the sign, so a level of -1 becomes eight FF bytes and is read
    // back as -1.
    put_u64(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(r.level)));
    put_u64(out, static_cast<std::uint64_t>(r.time_us));
    put_u64(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(r.line)));
    put_u64(out, static_cast<std::uint64_t>(r.process));
    for (const std::string* s :
         {&r.logger, &r.level_name, &r.message, &r.file, &r.function, &r.thread, &r.thread2, &r.uuid, &r.task_name})
        put_text(out, *s);
    return out;
}

std::optional<LogRecord> decode_record(std::string_view bytes)
{
    if (bytes.empty() || static_cast<unsigned char>(bytes[0]) != wire_version) return std::nullopt;
    Reader in{bytes.substr(1)};
    LogRecord r;
    r.level = static_cast<int>(static_cast<std::int64_t>(in.u64()));
    r.time_us = static_cast<std::int64_t>(in.u64());
    r.line = static_cast<int>(static_cast<std::int64_t>(in.u64()));
    r.process = static_cast<std::int64_t>(in.u64());
    for (std::string* s :
         {&r.logger, &r.level_name, &r.message, &r.file, &r.function, &r.thread, &r.thread2, &r.uuid, &r.task_name})
        *s = in.text();
    // Left-over bytes are refused as well as missing ones. With nine empty texts a record is 1 +
    // 4*8 + 9*8 = 105 bytes, and both 104 and 106 bytes would fail.
    if (!in.ok || !in.in.empty()) return std::nullopt;
    return r;
}

}  // namespace tavrin
