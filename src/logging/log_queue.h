#pragma once
// The two cross-process log queues: many producers push records, one consumer pulls them.
// Pushing never waits: a record that the queue cannot take at once is dropped.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "logging/log_record.h"

namespace tavrin {

// Endpoints of the file-log and window-log queues of one main process, inside a folder
// only the running user can enter.
struct LogQueueEndpoints {
    std::string runtime_dir;
    std::string file_log;
    std::string window_log;
};
LogQueueEndpoints create_log_queue_endpoints();
void remove_log_queue_endpoints(const LogQueueEndpoints& endpoints);

class LogQueueProducer {
public:
    explicit LogQueueProducer(const std::string& endpoint);
    ~LogQueueProducer();
    LogQueueProducer(const LogQueueProducer&) = delete;
    LogQueueProducer& operator=(const LogQueueProducer&) = delete;

    // Puts the record on the queue when it can take it at once; false when it was dropped.
    bool push(const LogRecord& record) noexcept;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

class LogQueueConsumer {
public:
    // Binds the endpoint; Error when it cannot.
    explicit LogQueueConsumer(const std::string& endpoint);
    ~LogQueueConsumer();
    LogQueueConsumer(const LogQueueConsumer&) = delete;
    LogQueueConsumer& operator=(const LogQueueConsumer&) = delete;

    struct Received {
        bool closed = false;
        std::optional<LogRecord> record;  // empty when the bytes were not a record
    };
    // Waits for the next record; `closed` once close() has been called.
    Received receive();
    // Ends a waiting receive() from any thread; the queue takes nothing more.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Sends what producers of this process still hold (bounded wait) and releases the queues;
// called once before the process ends.
void shutdown_log_queues();

}  // namespace tavrin
