#pragma once
// HTTP POSTs to a service (http:// or https://), blocking, with a time limit: TLS always
// checks the certificate chain and the host name (tls_configuration), and the proxy is the
// platform's own configuration for the address (on Windows the system settings, elsewhere
// https_proxy / http_proxy with no_proxy). A session keeps its connection between requests.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/exception.h"

namespace tavrin {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
    int status = 0;
    std::string reason;
    HttpHeaders headers;
    std::string body;
    // A header's value, its name compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// No answer came: why.
class HttpFailure : public Error {
public:
    // Refused: the request was not sent (a header that would not be one header line).
    enum Kind { Timeout, Connect, Other, Refused };
    HttpFailure(Kind kind_, const std::string& text) : Error(text), kind(kind_) {}
    Kind kind;
};

// Answers larger than this are refused (HttpFailure Other).
inline constexpr size_t http_max_answer = size_t(512) << 20;

// The body of an answer as UTF-8 text: decoded by the charset its Content-Type names, else
// read as UTF-8. nullopt, with `why`, when it is not valid text in that charset or the charset
// is unknown: no byte of it is guessed or dropped.
std::optional<std::string> answer_text(const HttpAnswer& answer, std::string& why);
// The first control character of a value that a text field cannot hold (anything below a space
// but tab, line feed and carriage return, and DEL): its offset, or npos.
size_t control_character_at(std::string_view value);

// Reads one answer from the front of `buffer`; `fill` appends the bytes that have arrived to
// the buffer and returns false once the peer has closed. Bytes after the answer stay in the
// buffer. HttpFailure Other when the bytes are not a well-formed answer or exceed
// http_max_answer. `reusable`: the connection may carry another request (HTTP/1.1, no
// "Connection: close", and an answer whose end is not the connection's end).
using HttpFill = std::function<bool(std::string& buffer)>;
HttpAnswer read_http_answer(std::string& buffer, const HttpFill& fill, bool& reusable);

// Requests to a service over one kept connection (HTTP/1.1 keep-alive): a request to another
// address, or a connection the answer ends, opens a new one, and a TLS connection opened again
// to the same address offers the last one's session, so that no full handshake is needed. A
// kept connection the service has closed in the meantime is opened again, once, and the
// request sent again: only when no byte of an answer had come. To be used from one thread.
class HttpSession {
public:
    // `keep`: false asks the service to close the connection after each answer.
    explicit HttpSession(bool keep = true);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // `timeout` 0: no limit; it covers the whole request, a second connection included.
    HttpAnswer post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                    std::chrono::milliseconds timeout);
    // Ends the kept connection; the TLS session stays for the next one.
    void close();
    // Connections opened so far.
    int connections() const { return connections_; }

private:
    bool keep_;
    std::unique_ptr<struct HttpConnection> connection_;
    std::string origin_;  // scheme://host:port of the connection and the session
    std::string session_;  // the TLS session of the last connection to origin_, as Qt stores it
    int connections_ = 0;
};

// One request on a connection of its own. `timeout` 0: no limit.
HttpAnswer http_post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                     std::chrono::milliseconds timeout);

// A POST to a service with the web-service collectors' log lines: the request at debug level
// ("发送消息：…") with the values of `secret_headers` masked, and when no answer came the error
// line of the failure's kind (time-out, connection, other) and a debug line; nullopt then.
// Through `session` when one is given, else on a connection of its own.
std::optional<HttpAnswer> post_to_service(const std::string& url, const HttpHeaders& headers, const std::string& body,
                                          std::chrono::milliseconds timeout,
                                          const std::vector<std::string>& secret_headers,
                                          HttpSession* session = nullptr);

}  // namespace tavrin
