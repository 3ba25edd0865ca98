#pragma once
// One HTTP POST to a service (http:// or https://), blocking, with a time limit: TLS always
// checks the certificate chain and the host name (tls_configuration), and the proxy is the
// platform's own configuration for the address (on Windows the system settings, elsewhere
// https_proxy / http_proxy with no_proxy). The connection ends with the answer.
#include <chrono>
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

// `timeout` 0: no limit.
HttpAnswer http_post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                     std::chrono::milliseconds timeout);

// A POST to a service with the web-service collectors' log lines: the request at debug level
// ("发送消息：…") with the values of `secret_headers` masked, and when no answer came the error
// line of the failure's kind (time-out, connection, other) and a debug line; nullopt then.
std::optional<HttpAnswer> post_to_service(const std::string& url, const HttpHeaders& headers, const std::string& body,
                                          std::chrono::milliseconds timeout,
                                          const std::vector<std::string>& secret_headers);

}  // namespace tavrin
