#pragma once
// A blocking line-oriented connection for the mail protocols: plain TCP or TLS from the
// first byte, an upgrade to TLS on request, and time-outs on connecting and on every read,
// so that a server that stops answering cannot hold a task for good.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "collectors/mail/mail_client.h"

class QSslSocket;

namespace tavrin {

// Why a connection could not be opened, for the log line the clients write.
class MailConnectFailure : public Error {
public:
    enum Kind { HostNotFound, TimedOut, Proxy, Other };
    MailConnectFailure(Kind kind_, const std::string& text) : Error(text), kind(kind_) {}
    Kind kind;
};

class LineConnection {
public:
    LineConnection();
    ~LineConnection();
    LineConnection(const LineConnection&) = delete;
    LineConnection& operator=(const LineConnection&) = delete;

    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds read_timeout{std::chrono::seconds(120)};
    // false: connect directly, whatever proxy the task has opened
    bool use_proxy = true;

    // Opens the connection. A refused, reset or aborted connection raises MailConnectionError;
    // any other failure (the TLS handshake and the certificate check among them)
    // MailConnectFailure.
    void open(const std::string& host, int port, bool ssl);
    // Upgrades an open plain connection to TLS (STARTTLS).
    void start_tls();
    bool is_open() const;
    // One line without its CR LF; Error when the connection closes or the read times out,
    // or when the line grows past `max_length` bytes.
    std::string read_line(size_t max_length = 20480);
    // Exactly n bytes.
    std::string read_bytes(size_t n);
    // Everything until the server closes the connection, at most `max_length` bytes.
    std::string read_to_end(size_t max_length);
    void write(const std::string& bytes);
    void close();
    // Ends a session: logs "退出邮箱连接", says goodbye while the connection is open (a failure
    // of that only logged at debug level), then closes.
    void close_after(const std::function<void()>& goodbye);

private:
    void wait_for_data();
    std::unique_ptr<QSslSocket> socket_;
    std::string host_;
    std::string buffer_;
};

}  // namespace tavrin
