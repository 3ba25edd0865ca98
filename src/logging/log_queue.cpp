/*
 * Carries encoded log records between processes over ZeroMQ push and pull sockets. Producers share
 * one context, created on first use, and are listed in a process-wide set; context_mutex guards
 * both, while each producer's own mutex guards its socket. A consumer binds its endpoint with a
 * context of its own, so closing it does not disturb the producers. At the end shutdown_log_queues
 * closes the listed sockets and then the shared context.
 */
#include "logging/log_queue.h"

#include <zmq.hpp>

#include <atomic>
#include <set>

#include "platform/runtime_dir.h"
#include "util/exception.h"
#include "util/text.h"

namespace tavrin {

namespace {

// Records a queue holds per connection before it drops.
constexpr int high_water_mark = 20000;
// How long a producing process may wait at its end to hand over what it still holds.
constexpr int linger_ms = 1000;

std::mutex& context_mutex()
{
    static std::mutex m;
    return m;
}

std::unique_ptr<zmq::context_t>& producer_context()
{
    static std::unique_ptr<zmq::context_t> ctx;
    return ctx;
}

zmq::context_t& shared_context()
{
    std::lock_guard lock(context_mutex());
    auto& ctx = producer_context();
    if (!ctx) ctx = std::make_unique<zmq::context_t>(1);
    return *ctx;
}

}  // namespace

LogQueueEndpoints create_log_queue_endpoints()
{
    std::string error;
    std::string dir = platform::make_private_runtime_dir(error);
    if (dir.empty()) throw Error(format("无法创建日志队列目录：{}", error));
    return {dir, platform::queue_endpoint(dir, "file-log"), platform::queue_endpoint(dir, "window-log")};
}

void remove_log_queue_endpoints(const LogQueueEndpoints& endpoints)
{
    platform::remove_runtime_dir(endpoints.runtime_dir);
}

struct LogQueueProducer::Impl {
    std::mutex mutex;
    zmq::socket_t socket;
    // Takes the same mutex as push, because a ZeroMQ socket must not be used by two threads at
    // once. Errors are swallowed since this runs from a destructor and during shutdown.
    void close()
    {
        std::lock_guard lock(mutex);
        try {
            socket.close();
        } catch (...) {}
    }
};

namespace {

// Every live producer of this process, so that the queues can be released at its end.
std::set<LogQueueProducer::Impl*>& live_producers()
{
    static std::set<LogQueueProducer::Impl*> set;
    return set;
}

}  // namespace

LogQueueProducer::LogQueueProducer(const std::string& endpoint) : impl_(std::make_unique<Impl>())
{
    zmq::context_t& ctx = shared_context();
    // shared_context locks and releases this same mutex, which is not recursive, so it has to be
    // called before the lock is taken here.
    std::lock_guard lock(context_mutex());
    impl_->socket = zmq::socket_t(ctx, zmq::socket_type::push);
    // The options are set before connect because the high water mark applies only to connections
    // made afterwards.
    impl_->socket.set(zmq::sockopt::sndhwm, high_water_mark);
    impl_->socket.set(zmq::sockopt::linger, linger_ms);
    impl_->socket.connect(endpoint);
    // Listed last, so a constructor that throws leaves no dangling pointer in the set.
    live_producers().insert(impl_.get());
}

LogQueueProducer::~LogQueueProducer()
{
    {
        // Leaving the set first keeps shutdown_log_queues from reaching an Impl that is about to
        // be freed.
        std::lock_guard lock(context_mutex());
        live_producers().erase(impl_.get());
    }
    impl_->close();
}

bool LogQueueProducer::push(const LogRecord& record) noexcept
{
    try {
        std::string bytes = encode_record(record);
        std::lock_guard lock(impl_->mutex);
        // The socket is empty once shutdown_log_queues has closed it; a producer that outlives the
        // queues then just drops its records.
        if (!impl_->socket) return false;
        auto sent = impl_->socket.send(zmq::buffer(bytes), zmq::send_flags::dontwait);
        return sent.has_value();
    } catch (...) {
        return false;
    }
}

struct LogQueueConsumer::Impl {
    // Declared before the socket so that it is destroyed after it; a context waits for its open
    // sockets when it ends.
    zmq::context_t context{1};
    zmq::socket_t socket{context, zmq::socket_type::pull};
    std::atomic<bool> closed{false};
};

LogQueueConsumer::LogQueueConsumer(const std::string& endpoint) : impl_(std::make_unique<Impl>())
{
    impl_->socket.set(zmq::sockopt::rcvhwm, high_water_mark);
    impl_->socket.set(zmq::sockopt::linger, 0);
    try {
        impl_->socket.bind(endpoint);
    } catch (const zmq::error_t& e) {
        throw Error(format("无法打开日志队列{}：{}", endpoint, e.what()));
    }
}

LogQueueConsumer::~LogQueueConsumer()
{
    close();
    try {
        impl_->socket.close();
    } catch (...) {}
}

LogQueueConsumer::Received LogQueueConsumer::receive()
{
    if (impl_->closed) return {true, std::nullopt};
    try {
        zmq::message_t msg;
        auto got = impl_->socket.recv(msg, zmq::recv_flags::none);
        if (!got) return {false, std::nullopt};
        return {false, decode_record(std::string_view(static_cast<const char*>(msg.data()), msg.size()))};
    } catch (const zmq::error_t& e) {
        // ETERM is what a blocked recv reports once close() has shut the context down. It counts
        // as the normal end of the queue, while other errors go to the caller.
        if (e.num() == ETERM || impl_->closed) {
            impl_->closed = true;
            return {true, std::nullopt};
        }
        throw;
    }
}

void LogQueueConsumer::close()
{
    if (impl_->closed.exchange(true)) return;
    // shutting the consumer's own context down wakes a receive() waiting in another thread
    impl_->context.shutdown();
}

void shutdown_log_queues()
{
    std::unique_ptr<zmq::context_t> ctx;
    {
        std::lock_guard lock(context_mutex());
        // Locks are taken in the order context_mutex, then the producer's own. push takes only the
        // second, so the two cannot deadlock.
        for (auto* p : live_producers()) p->close();
        live_producers().clear();
        // Moved out under the lock but closed after it, so that the wait for lingering records
        // does not hold context_mutex.
        ctx = std::move(producer_context());
    }
    // closing the context waits for sockets, and their lingering records, to be released
    if (ctx) ctx->close();
}

}  // namespace tavrin
