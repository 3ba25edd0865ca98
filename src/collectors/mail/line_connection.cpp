/*
 * Gives the mail clients a blocking connection by driving a Qt socket through its waitFor calls.
 * What arrives goes through buffer_: wait_for_data appends to it, and the read methods cut lines
 * or blocks from its front and leave the rest for the next read. open must come first; start_tls
 * may follow it on a plain connection. Failures are sorted into exception types, because the
 * clients pass a MailConnectionError on but log a MailConnectFailure and give up.
 */
#include "collectors/mail/line_connection.h"

#include <algorithm>

#include <QNetworkProxy>
#include <QSslSocket>

#include "net/tls.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

LineConnection::LineConnection() = default;
LineConnection::~LineConnection() { close(); }

namespace {

std::string error_text(const QAbstractSocket& s) { return s.errorString().toStdString(); }

// The named causes are tested before timed_out, so an unknown host or a proxy error keeps its own
// kind even when the caller passes true.
[[noreturn]] void raise_connect_failure(QSslSocket& s, bool timed_out)
{
    const auto error = s.error();
    const std::string text = error_text(s);
    if (error == QAbstractSocket::ConnectionRefusedError || error == QAbstractSocket::RemoteHostClosedError)
        throw MailConnectionError(text);
    if (error == QAbstractSocket::HostNotFoundError) throw MailConnectFailure(MailConnectFailure::HostNotFound, text);
    if (error == QAbstractSocket::ProxyConnectionRefusedError || error == QAbstractSocket::ProxyConnectionClosedError ||
        error == QAbstractSocket::ProxyAuthenticationRequiredError || error == QAbstractSocket::ProxyNotFoundError ||
        error == QAbstractSocket::ProxyProtocolError || error == QAbstractSocket::ProxyConnectionTimeoutError)
        throw MailConnectFailure(MailConnectFailure::Proxy, text);
    if (timed_out || error == QAbstractSocket::SocketTimeoutError)
        throw MailConnectFailure(MailConnectFailure::TimedOut, text);
    throw MailConnectFailure(MailConnectFailure::Other, text);
}

std::string tls_failure_text(QSslSocket& s)
{
    std::string text = error_text(s);
    for (const auto& e : s.sslHandshakeErrors()) text += "; " + e.errorString().toStdString();
    return text;
}

}  // namespace

void LineConnection::open(const std::string& host, int port, bool ssl)
{
    // Drops the previous socket with its unread bytes, which would otherwise be taken for the new
    // server's greeting.
    close();
    host_ = host;
    socket_ = std::make_unique<QSslSocket>();
    socket_->setSslConfiguration(tls_configuration());
    // Set for plain connections too, since start_tls may later check a certificate against this
    // name.
    socket_->setPeerVerifyName(QString::fromStdString(host));
    if (!use_proxy) socket_->setProxy(QNetworkProxy::NoProxy);
    // The limit counts for each wait by itself: with the default of 30 seconds, a TLS open can
    // take up to 30 for the connection and 30 more for the handshake.
    const int limit = static_cast<int>(connect_timeout.count());
    if (ssl) {
        socket_->connectToHostEncrypted(QString::fromStdString(host), static_cast<quint16>(port));
        if (!socket_->waitForConnected(limit)) raise_connect_failure(*socket_, true);
        if (!socket_->waitForEncrypted(limit)) {
            // The text is taken first, because close() destroys the socket that holds it.
            const std::string text = tls_failure_text(*socket_);
            close();
            throw MailConnectFailure(MailConnectFailure::Other, text);
        }
    } else {
        socket_->connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
        if (!socket_->waitForConnected(limit)) raise_connect_failure(*socket_, true);
    }
    // Commands are short and each waits for its answer, so they are sent at once rather than held
    // back to be merged into larger packets.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

void LineConnection::start_tls()
{
    if (!socket_) throw Error("未连接服务器");
    socket_->startClientEncryption();
    if (!socket_->waitForEncrypted(static_cast<int>(connect_timeout.count()))) {
        const std::string text = tls_failure_text(*socket_);
        // After a failed upgrade the socket is gone, so a caller that carries on gets an Error
        // from write instead of sending in plain text.
        close();
        throw MailConnectFailure(MailConnectFailure::Other, text);
    }
}

bool LineConnection::is_open() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }

void LineConnection::wait_for_data()
{
    if (!socket_) throw Error("未连接服务器");
    // Bytes that Qt already holds are taken without waiting, since waitForReadyRead waits for new
    // ones and could time out with data at hand.
    if (socket_->bytesAvailable() > 0 || socket_->waitForReadyRead(static_cast<int>(read_timeout.count()))) {
        // straight into the buffer: a message of megabytes arrives in many small pieces
        const size_t had = buffer_.size();
        const qint64 available = std::max<qint64>(socket_->bytesAvailable(), 0);
        buffer_.resize(had + static_cast<size_t>(available));
        const qint64 got = socket_->read(buffer_.data() + had, available);
        // Cut back to what was really read: with 100 bytes held, 50 available and 30 read, the
        // size goes from 150 to 130. A failed read returns -1 and leaves the 100.
        buffer_.resize(had + static_cast<size_t>(std::max<qint64>(got, 0)));
        return;
    }
    // A time-out must not become a MailConnectionError, which read_to_end takes for the normal end
    // of the answer.
    if (socket_->error() == QAbstractSocket::SocketTimeoutError) throw Error("读取服务器应答超时");
    if (socket_->error() == QAbstractSocket::RemoteHostClosedError || socket_->error() == QAbstractSocket::NetworkError)
        throw MailConnectionError(error_text(*socket_));
    throw Error(format("读取服务器应答失败：{}", error_text(*socket_)));
}

std::string LineConnection::read_line(size_t max_length)
{
    for (;;) {
        const size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        // Tested only while no line end has arrived, so that a server that never sends one cannot
        // make the buffer grow without end.
        if (buffer_.size() > max_length) throw Error("服务器应答行过长");
        wait_for_data();
    }
}

std::string LineConnection::read_bytes(size_t n)
{
    // grown once rather than step by step, up to a size that a peer's claim cannot make costly
    if (buffer_.size() < n) buffer_.reserve(std::min<size_t>(n, size_t(64) << 20));
    while (buffer_.size() < n) wait_for_data();
    // the bytes are taken out whole, and what followed them (the rest of a line, as a rule)
    // is what gets copied
    std::string out;
    // The smaller part is copied. With n = 100 and 10000 bytes held, the 100 are copied out; with
    // n = 5000000 and 5000020 held, only the 20 that follow are. The loop above ensures that the
    // subtraction cannot wrap.
    if (buffer_.size() - n > n) {
        out = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return out;
    }
    std::string rest = buffer_.substr(n);
    buffer_.resize(n);
    out.swap(buffer_);
    buffer_.swap(rest);
    return out;
}

std::string LineConnection::read_to_end(size_t max_length)
{
    for (;;) {
        if (buffer_.size() > max_length) throw Error("服务器应答过长");
        try {
            wait_for_data();
        } catch (const MailConnectionError&) {
            break;  // the end of the answer
        }
    }
    // Taken out before close(), which clears the buffer.
    std::string out;
    out.swap(buffer_);
    close();
    return out;
}

void LineConnection::write(const std::string& bytes)
{
    if (!socket_) throw Error("未连接服务器");
    socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    // The time-out starts anew with each wait, so a long message may take longer than read_timeout
    // as long as bytes keep leaving.
    while (socket_->bytesToWrite() > 0)
        if (!socket_->waitForBytesWritten(static_cast<int>(read_timeout.count())))
            throw MailConnectionError(format("发送失败：{}", error_text(*socket_)));
}

void LineConnection::close_after(const std::function<void()>& goodbye)
{
    TLOG_INFO("退出邮箱连接");
    try {
        if (is_open()) goodbye();
    } catch (const std::exception& e) {
        TLOG_DEBUG(make_exception_str(e));
    }
    close();
}

void LineConnection::close()
{
    // Makes a second close harmless, as when the destructor follows an explicit one.
    if (!socket_) return;
    socket_->abort();
    socket_.reset();
    buffer_.clear();
}

}  // namespace tavrin
