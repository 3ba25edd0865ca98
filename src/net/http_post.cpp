/*
 * Sends HTTP POST requests over blocking Qt sockets and parses the answers from a byte buffer.
 * HttpSession::post checks the headers, builds the request text, opens or reuses a connection and
 * writes to it; read_http_answer then pulls bytes through SocketFill into the connection's buffer
 * and cuts the answer off its front. One Deadline, started in post, is shared by the connecting,
 * writing and reading waits. Failures travel as HttpFailure, whose kind steers both the second
 * attempt in post and the log line in post_to_service.
 */
#include "net/http_post.h"

#include <QNetworkProxyFactory>
#include <QSslSocket>
#include <QUrl>

#include <algorithm>

#include "net/tls.h"
#include "util/codec.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace {

using Clock = std::chrono::steady_clock;

// Holds one fixed end point, so successive waits share the time instead of each getting the full
// limit. The steady clock keeps changes of the system time out of it.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit) : unlimited_(limit.count() <= 0), end_(Clock::now() + limit) {}
    // Milliseconds left for a wait (-1: no limit); HttpFailure Timeout once none are left.
    int left() const
    {
        if (unlimited_) return -1;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
        // A spent deadline has to throw here: Qt reads a time-out of -1 as waiting without limit,
        // so a negative remainder must not reach it.
        if (ms <= 0) throw HttpFailure(HttpFailure::Timeout, "超时");
        return static_cast<int>(ms);
    }

private:
    bool unlimited_;
    Clock::time_point end_;
};

// The kind matters beyond the text: post never repeats a Timeout, and post_to_service picks its
// message by it. A close by the peer lands in Other.
HttpFailure socket_failure(const QAbstractSocket& socket)
{
    const std::string text = socket.errorString().toStdString();
    switch (socket.error()) {
    case QAbstractSocket::SocketTimeoutError: return {HttpFailure::Timeout, text};
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyAuthenticationRequiredError:
    case QAbstractSocket::ProxyProtocolError:
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInvalidUserDataError:
    case QAbstractSocket::SslInternalError: return {HttpFailure::Connect, text};
    default: return {HttpFailure::Other, text};
    }
}

// Reads a socket's bytes into a buffer, within the deadline.
class SocketFill {
public:
    SocketFill(QSslSocket& socket, const Deadline& deadline) : socket_(socket), deadline_(deadline) {}

    bool operator()(std::string& buffer)
    {
        // Bytes already received are taken without waiting. When the wait fails because the
        // connection has ended, false is returned only once nothing is left to read, so data that
        // came together with the close is still delivered.
        if (socket_.bytesAvailable() == 0 && !socket_.waitForReadyRead(deadline_.left())) {
            if (socket_.error() == QAbstractSocket::RemoteHostClosedError ||
                socket_.state() != QAbstractSocket::ConnectedState) {
                if (socket_.bytesAvailable() == 0) return false;
            } else {
                if (socket_.error() == QAbstractSocket::SocketTimeoutError)
                    deadline_.left();  // throws when the time is up
                throw socket_failure(socket_);
            }
        }
        const QByteArray bytes = socket_.readAll();
        buffer.append(bytes.constData(), static_cast<size_t>(bytes.size()));
        received += static_cast<size_t>(bytes.size());
        return true;
    }

    size_t received = 0;

private:
    QSslSocket& socket_;
    const Deadline& deadline_;
};

// The answer's parts off the front of the buffer, filling it as needed.
class AnswerReader {
public:
    // Keeps references to the buffer and the fill function, so both must outlive the reader.
    // Whatever is not taken stays in the buffer.
    AnswerReader(std::string& buffer, const HttpFill& fill) : buffer_(buffer), fill_(fill) {}

    // Returns the line without its CR LF, and an empty string for an empty line, which callers use
    // as the end mark of headers and trailers.
    std::string line()
    {
        size_t end;
        while ((end = buffer_.find("\r\n", scanned_)) == std::string::npos) {
            // The search resumes at the last byte, because a CR may end one fill and its LF begin
            // the next. With "HTTP/1.1 200 OK" and a CR buffered, 16 bytes, it restarts at offset
            // 15 and finds the pair once the LF arrives.
            scanned_ = buffer_.empty() ? 0 : buffer_.size() - 1;
            more();
        }
        std::string out = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        // The erase moved the remaining bytes to the front, so the old offset no longer applies.
        scanned_ = 0;
        return out;
    }
    std::string bytes(size_t n)
    {
        while (buffer_.size() < n) more();
        std::string out = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return out;
    }
    // Takes everything until the peer closes. The move leaves the buffer's content unspecified;
    // read_http_answer marks this case as not reusable, so post drops the connection and its
    // buffer.
    std::string rest()
    {
        while (fill_(buffer_)) check_size();
        return std::move(buffer_);
    }

private:
    // For parts whose end is not reached yet: a close by the peer is an incomplete answer here,
    // whereas rest() takes it as the regular end.
    void more()
    {
        if (!fill_(buffer_)) throw HttpFailure(HttpFailure::Other, "应答不完整");
        check_size();
    }
    // Limits what is buffered at one time. The total of a chunked body is limited separately, as
    // its chunks leave the buffer.
    void check_size() const
    {
        if (buffer_.size() > http_max_answer) throw HttpFailure(HttpFailure::Other, "应答过大");
    }

    std::string& buffer_;
    const HttpFill& fill_;
    size_t scanned_ = 0;
};

// A CR or LF in a value would end the header line and let the remainder pass as further headers or
// as the body. Throwing before anything is written keeps the request unsent.
void check_headers(const HttpHeaders& headers)
{
    // a header is one line: its name a token, its value without control characters (a tab aside)
    for (const auto& [name, value] : headers) {
        const bool bad_name = name.empty() || std::any_of(name.begin(), name.end(), [](char c) {
                                  const auto u = static_cast<unsigned char>(c);
                                  return u <= 0x20 || u >= 0x7F || c == ':';
                              });
        const bool bad_value = std::any_of(value.begin(), value.end(), [](char c) {
            // Without the cast, a signed char would make the bytes of UTF-8 text negative and so
            // count as control characters. Values may hold bytes from 0x80 up; names may not.
            const auto u = static_cast<unsigned char>(c);
            return (u < 0x20 && c != '\t') || u == 0x7F;
        });
        if (bad_name || bad_value)
            throw HttpFailure(HttpFailure::Refused, format("请求头[{}]含有控制字符，不予发送", name));
    }
}

// The value is lowered but `token` is not, so callers must pass it in lower case. Whole list
// elements are compared: "Keep-Alive, Close" contains "close", "closed" does not.
bool has_token(const std::optional<std::string>& value, std::string_view token)
{
    if (!value) return false;
    for (const auto& part : split_text(to_lower(*value), ','))
        if (trim(part) == token) return true;
    return false;
}

}  // namespace

// The first match wins when a header occurs more than once.
std::optional<std::string> HttpAnswer::header(std::string_view name) const
{
    const std::string wanted = to_lower(name);
    for (const auto& [key, value] : headers)
        if (to_lower(key) == wanted) return value;
    return std::nullopt;
}

std::optional<std::string> answer_text(const HttpAnswer& answer, std::string& why)
{
    std::string charset = "UTF-8";
    if (const auto type = answer.header("Content-Type")) {
        // The offset is found in the lowered copy but used on the original text, so to_lower must
        // keep byte positions.
        const std::string lower = to_lower(*type);
        const size_t at = lower.find("charset=");
        if (at != std::string::npos) {
            size_t from = at + 8, to = from;
            while (to < type->size() && (*type)[to] != ';' && (*type)[to] != ' ' && (*type)[to] != '\t') ++to;
            charset = type->substr(from, to - from);
            // Strips one pair of matching quotes: charset="GBK" gives GBK.
            if (charset.size() >= 2 && (charset.front() == '"' || charset.front() == '\'') &&
                charset.back() == charset.front())
                charset = charset.substr(1, charset.size() - 2);
        }
    }
    try {
        return decode_text(answer.body, charset, true);
    } catch (const std::exception& e) {
        why = format("应答不是有效的{}文本", charset);
        return std::nullopt;
    }
}

size_t control_character_at(std::string_view value)
{
    for (size_t i = 0; i < value.size(); ++i) {
        // As unsigned values, the bytes of multi-byte UTF-8 characters are 0x80 or more and pass
        // the test.
        const auto c = static_cast<unsigned char>(value[i]);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return i;
    }
    return std::string_view::npos;
}

// Takes the status line, the headers up to the empty line, then the body, whose end is determined
// by the status, chunked encoding, Content-Length or the close of the connection, in that order.
HttpAnswer read_http_answer(std::string& buffer, const HttpFill& fill, bool& reusable)
{
    AnswerReader reader(buffer, fill);
    HttpAnswer answer;
    const std::string status_line = reader.line();
    // "HTTP/1.1 200 OK"
    const size_t first = status_line.find(' ');
    const auto not_http = [&] { return HttpFailure(HttpFailure::Other, "不是HTTP应答：" + status_line.substr(0, 80)); };
    if (status_line.rfind("HTTP/", 0) != 0 || first == std::string::npos) throw not_http();
    const size_t second = status_line.find(' ', first + 1);
    // In "HTTP/1.1 200 OK" the spaces are at 8 and 12, so the code is the 3 characters from 9.
    // Without a reason text there is no second space and the code runs to the end of the line.
    const std::string code = status_line.substr(first + 1, second == std::string::npos ? second : second - first - 1);
    if (code.size() != 3 || code.find_first_not_of("0123456789") != std::string::npos) throw not_http();
    answer.status = std::stoi(code);
    answer.reason = second == std::string::npos ? std::string() : status_line.substr(second + 1);
    for (std::string line; !(line = reader.line()).empty();) {
        const size_t colon = line.find(':');
        // A line without a colon is passed over rather than failing the answer.
        if (colon == std::string::npos) continue;
        answer.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        if (answer.headers.size() > 1000) throw HttpFailure(HttpFailure::Other, "应答头过多");
    }
    reusable = status_line.rfind("HTTP/1.1 ", 0) == 0 && !has_token(answer.header("Connection"), "close");
    const auto encoding = answer.header("Transfer-Encoding");
    const auto length = answer.header("Content-Length");
    if (answer.status == 204 || answer.status == 304 || answer.status / 100 == 1) {
        // no body, whatever the headers say
    } else if (encoding && contains(to_lower(*encoding), "chunked")) {
        for (;;) {
            // hexadecimal digits, then optional extensions after ";"
            const std::string size_line = reader.line();
            // "1a;x=y" gives the digits "1a", a chunk of 26 bytes; without a ";" the whole line is
            // used.
            const std::string digits = trim(size_line.substr(0, size_line.find(';')));
            // Eight hexadecimal digits fit in 32 bits, so stoul cannot overflow even where
            // unsigned long is that small.
            if (digits.empty() || digits.size() > 8 ||
                digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                throw HttpFailure(HttpFailure::Other, "分块长度无效");
            const size_t size = std::stoul(digits, nullptr, 16);
            if (size == 0) break;
            // The body never exceeds the limit, so the subtraction cannot wrap; the check precedes
            // the wait for the chunk's bytes.
            if (size > http_max_answer - answer.body.size()) throw HttpFailure(HttpFailure::Other, "应答过大");
            answer.body += reader.bytes(size);
            // The chunk's data is followed by its own CR LF, which reads as an empty line.
            // Anything else means the stated size and the data disagree.
            if (!reader.line().empty()) throw HttpFailure(HttpFailure::Other, "分块之后不是行尾");
        }
        // trailer lines up to an empty one
        for (int lines = 0; !reader.line().empty();)
            if (++lines > 1000) throw HttpFailure(HttpFailure::Other, "应答头过多");
    } else if (length) {
        // Up to 18 digits fit in an unsigned long long, so stoull below cannot throw for range;
        // signs and spaces are refused by the digit test.
        if (length->empty() || length->size() > 18 || length->find_first_not_of("0123456789") != std::string::npos)
            throw HttpFailure(HttpFailure::Other, "Content-Length无效");
        const size_t size = std::stoull(*length);
        if (size > http_max_answer) throw HttpFailure(HttpFailure::Other, "应答过大");
        answer.body = reader.bytes(size);
    } else {
        // Without a stated length only the close of the connection marks the end, so nothing can
        // follow on it.
        answer.body = reader.rest();
        reusable = false;
    }
    return answer;
}

struct HttpConnection {
    QSslSocket socket;
    std::string buffer;  // bytes read past the last answer
};

namespace {

// Returns a connection that is ready for writing, with the handshake done for TLS, or throws
// HttpFailure. Proxy, TLS configuration and peer name are set before connecting because they apply
// to the connection about to be made.
std::unique_ptr<HttpConnection> open_connection(const QUrl& address, int port, bool tls, const Deadline& deadline,
                                                const std::string& session)
{
    auto connection = std::make_unique<HttpConnection>();
    QSslSocket& socket = connection->socket;
    // a request written in several pieces goes out without waiting for the service's ACKs
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const auto proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(address));
    // The first proxy of the list is the one used. NoProxy is set explicitly because a socket left
    // alone follows the application's default proxy.
    socket.setProxy(proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first());
    if (tls) {
        // Qt disables session persistence by default; it has to be enabled here for
        // sessionTicket() to give post something to store.
        QSslConfiguration configuration = tls_configuration();
        // the session of the last connection to this address: the chain and name were checked
        // when it was made
        configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
        if (!session.empty()) configuration.setSessionTicket(QByteArray::fromStdString(session));
        socket.setSslConfiguration(configuration);
        socket.setPeerVerifyName(address.host());
        socket.connectToHostEncrypted(address.host(), static_cast<quint16>(port));
        if (!socket.waitForEncrypted(deadline.left())) {
            // Throws the deadline's own Timeout when the time is up; otherwise the more specific
            // causes below are reported.
            if (socket.error() == QAbstractSocket::SocketTimeoutError) deadline.left();
            // A certificate error tells more than the socket's general handshake text, so the
            // first one is used.
            if (!socket.sslHandshakeErrors().isEmpty())
                throw HttpFailure(HttpFailure::Connect,
                                  socket.sslHandshakeErrors().first().errorString().toStdString());
            throw socket_failure(socket);
        }
    } else {
        socket.connectToHost(address.host(), static_cast<quint16>(port));
        if (!socket.waitForConnected(deadline.left())) {
            if (socket.error() == QAbstractSocket::SocketTimeoutError) deadline.left();
            throw socket_failure(socket);
        }
    }
    return connection;
}

}  // namespace

// With a session that does not keep its connection, the request carries "Connection: close" and
// the socket is gone on return.
HttpAnswer http_post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                     std::chrono::milliseconds timeout)
{
    HttpSession session(false);
    return session.post(url, headers, body, timeout);
}

HttpSession::HttpSession(bool keep) : keep_(keep) {}

// Defined here because destroying the unique_ptr needs the complete HttpConnection, which the
// header only declares.
HttpSession::~HttpSession() = default;

// abort() drops the socket at once without sending pending data. Calling this with no connection
// open does nothing.
void HttpSession::close()
{
    if (connection_) connection_->socket.abort();
    connection_.reset();
}

HttpAnswer HttpSession::post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                             std::chrono::milliseconds timeout)
{
    // Headers and address are checked before the session is touched, so a refused request leaves a
    // kept connection as it was.
    check_headers(headers);
    const QUrl address(QString::fromStdString(url));
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty() || (scheme != "https" && scheme != "http"))
        throw HttpFailure(HttpFailure::Connect, "地址无效：" + url);
    const bool tls = scheme == "https";
    const int port = address.port(tls ? 443 : 80);
    // Starts before any connecting, so a second attempt below only gets the time that is left.
    const Deadline deadline(timeout);
    const std::string origin = format("{}://{}:{}", scheme.toStdString(), address.host().toStdString(), port);
    // The default port is filled in, so an https address with and without ":443" shares one
    // connection. For another origin the TLS session is cleared too, as it belongs to the former
    // service.
    if (origin != origin_) {
        close();
        session_.clear();
        origin_ = origin;
    }

    std::string path = address.path(QUrl::FullyEncoded).toStdString();
    if (path.empty()) path = "/";
    if (address.hasQuery()) path += "?" + address.query(QUrl::FullyEncoded).toStdString();
    // The port goes into Host only when the address writes one, since port() without a default
    // gives -1 otherwise.
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + address.host(QUrl::FullyEncoded).toStdString() +
                          (address.port() > 0 ? ":" + std::to_string(port) : std::string()) + "\r\n";
    // Host and Content-Length are written by this method, so callers should not pass them as well.
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    request +=
        "Content-Length: " + std::to_string(body.size()) + (keep_ ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
    request += body;

    // a kept connection the service closed while it was idle: drop it before sending
    if (connection_) {
        // The zero wait makes Qt process pending socket events without blocking; until then
        // state() can still report a connection that the service has ended.
        QSslSocket& socket = connection_->socket;
        if (socket.state() == QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0 &&
            connection_->buffer.empty())
            socket.waitForReadyRead(0);
        // Bytes that arrived before the request was sent cannot belong to its answer and would be
        // parsed as its beginning, so such a connection is dropped as well.
        if (socket.state() != QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0 ||
            !connection_->buffer.empty())
            close();
    }
    // Runs at most twice: a failure closes the connection, so a second pass opens its own,
    // `reused` is false and a further failure is thrown.
    for (;;) {
        const bool reused = connection_ != nullptr;
        if (!reused) {
            // Outside the try block: a failure to connect goes straight to the caller, with
            // connection_ still empty and the count unchanged.
            connection_ = open_connection(address, port, tls, deadline, session_);
            ++connections_;
        }
        QSslSocket& socket = connection_->socket;
        SocketFill fill(socket, deadline);
        try {
            socket.write(request.data(), static_cast<qint64>(request.size()));
            // write() only queues the data and one wait may send just part of it, hence the loop
            // until nothing is pending.
            while (socket.bytesToWrite() > 0)
                if (!socket.waitForBytesWritten(deadline.left())) {
                    if (socket.error() == QAbstractSocket::SocketTimeoutError) deadline.left();
                    throw socket_failure(socket);
                }
            bool reusable = false;
            HttpAnswer answer = read_http_answer(connection_->buffer, fill, reusable);
            if (tls) {
                // Read after the answer, because with TLS 1.3 tickets arrive after the handshake,
                // along with later data. If there is none, the earlier session is kept.
                const QByteArray ticket = socket.sslConfiguration().sessionTicket();
                if (!ticket.isEmpty()) session_ = ticket.toStdString();
            }
            // Leftover bytes would be mistaken for the next answer. close() destroys the socket,
            // so `socket` and `fill` must not be used after it.
            if (!keep_ || !reusable || !connection_->buffer.empty()) close();
            return answer;
        } catch (const HttpFailure& failure) {
            // After a failure part of the request or answer may still be under way, so the
            // connection cannot carry another request.
            close();
            // the service closed the kept connection as the request went out: once more on a new one
            if (reused && fill.received == 0 && failure.kind != HttpFailure::Timeout) continue;
            throw;
        }
    }
}

// An answer with any status is returned as it came, a 404 or 500 included; callers have to check
// it. Only HttpFailure becomes nullopt.
std::optional<HttpAnswer> post_to_service(const std::string& url, const HttpHeaders& headers, const std::string& body,
                                          std::chrono::milliseconds timeout,
                                          const std::vector<std::string>& secret_headers, HttpSession* session)
{
    std::vector<std::string> shown;
    for (const auto& [name, value] : headers) {
        // Names are compared exactly, so `secret_headers` must use the same spelling and case as
        // `headers`.
        const bool secret = std::find(secret_headers.begin(), secret_headers.end(), name) != secret_headers.end();
        shown.push_back(name + ": " + (secret ? std::string("******") : value));
    }
    TLOG_DEBUG(format("发送消息：url: {}, body: {}, headers: ", url, body) + "{" + join(shown, ", ") + "}");
    try {
        return session ? session->post(url, headers, body, timeout) : http_post(url, headers, body, timeout);
    } catch (const HttpFailure& e) {
        // A refused request never reached the network, so its own text is logged instead of advice
        // about the connection.
        if (e.kind == HttpFailure::Refused) TLOG_ERROR(e.what());
        else if (e.kind == HttpFailure::Timeout) TLOG_ERROR("连接超时，请确认vpn及服务器地址是否正确!");
        else if (e.kind == HttpFailure::Connect) TLOG_ERROR("连接失败，请确认vpn及服务器地址是否正确!");
        else TLOG_ERROR("发送失败，请确认vpn及服务器地址是否正确!");
        TLOG_DEBUG(make_exception_str(e));
        return std::nullopt;
    }
}

}  // namespace tavrin
