/*
 * Serves HTTP/1.1 on a loopback port from a background thread, with a further thread for each
 * accepted connection. The constructor starts serve(), which publishes the port and passes
 * descriptors to serve_connection(); there a Link hides whether bytes travel over TLS or the bare
 * socket. Requests are recorded under mutex_ and answered by the test's handler, which runs on the
 * connection's thread. Setting stop_ ends the accept loop and idle reads, so that the destructor
 * can join the threads.
 */
#include "support/https_standin.h"

#include "support/descriptor_server.h"
#include "support/http_head.h"
#include "support/temp_dir.h"

#include <QHostAddress>
#include <QTcpServer>

#include <csignal>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace tavrin::test {

// Compares exactly, so the name must be given in lower case. The first match wins, and a missing
// header looks the same as an empty one.
std::string HttpRequest::header(const std::string& lower_name) const
{
    for (const auto& [name, value] : headers)
        if (name == lower_name) return value;
    return {};
}

const TestCertificates& test_certificates()
{
    static const TestCertificates made = [] {
        TestCertificates c;
        std::random_device random;
        // The random part keeps test programs running at the same time out of each other's
        // directories.
        c.dir = std::filesystem::temp_directory_path() /
                ("tavrin-ca-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(c.dir);
        const std::string script =
            "set -e; cd '" + c.dir.string() +
            "'; "
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Tavrin test CA' -keyout ca.key -out ca.pem; "
            "for n in right:IP:127.0.0.1,IP:0.0.0.0 wrong:DNS:other.example; do name=${n%%:*}; san=${n#*:}; "
            "openssl req -newkey rsa:2048 -nodes -subj \"/CN=$name\" -keyout $name.key -out $name.csr; "
            "printf 'subjectAltName=%s\\n' \"$san\" > $name.ext; "
            "openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile $name.ext "
            "-out $name.pem; done";
        std::ofstream(c.dir / "make.sh") << script << "\n";
        // Needs bash and openssl on the machine; set -e turns any failed step into a non-zero
        // status here.
        if (std::system(("bash '" + (c.dir / "make.sh").string() + "' >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("openssl could not make the test certificates");
        std::atexit([] { std::filesystem::remove_all(test_certificates().dir); });
        return c;
    }();
    return made;
}

namespace {

// One accepted connection, TLS or plain, read and written in blocking steps.
class Link {
public:
    // Takes ownership of the descriptor and clears its non-blocking flag, since the reads, writes
    // and handshake here expect to block. A null tls means plain HTTP.
    Link(int descriptor, SSL_CTX* tls, const std::atomic<bool>& stop) : fd_(descriptor), stop_(stop)
    {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        // an answer larger than a TLS record goes out in several writes: none waits for an ACK
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (tls) {
            ssl_ = SSL_new(tls);
            SSL_set_fd(ssl_, fd_);
        }
    }
    ~Link()
    {
        // The TLS goodbye needs the open socket, so it comes before the close. SSL_free leaves the
        // descriptor open because it was set with SSL_set_fd.
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        ::close(fd_);
    }
    // The TLS handshake, limited to a few seconds; false when the client refused it.
    bool handshake()
    {
        if (!ssl_) return true;
        timeval limit{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return SSL_accept(ssl_) == 1;
    }
    bool resumed() const { return ssl_ && SSL_session_reused(ssl_); }
    // Appends what arrives; false once the client closed, or the stand-in stops.
    bool read(std::string& buffer)
    {
        // Bytes that OpenSSL has already decrypted are invisible to poll(), so waiting for the
        // socket while some are pending could stall. Otherwise poll() wakes every 100 ms to look
        // at stop_.
        while (!(ssl_ && SSL_pending(ssl_) > 0)) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) break;
            if (stop_) return false;
        }
        char chunk[16384];
        const int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : static_cast<int>(::read(fd_, chunk, sizeof chunk));
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
    void write(const std::string& bytes)
    {
        // A call may take only part of the data, so the loop goes on from what was sent. Pieces
        // are capped at 1 MiB, which fits the int length of SSL_write.
        for (size_t done = 0; done < bytes.size();) {
            const int left = static_cast<int>(std::min<size_t>(bytes.size() - done, 1 << 20));
            const int n = ssl_ ? SSL_write(ssl_, bytes.data() + done, left)
                               : static_cast<int>(::send(fd_, bytes.data() + done, left, MSG_NOSIGNAL));
            // A client that has gone ends the write quietly; the next read notices the closed
            // connection.
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

private:
    int fd_;
    const std::atomic<bool>& stop_;
    SSL* ssl_ = nullptr;
};

}  // namespace

HttpsStandIn::HttpsStandIn(std::function<HttpReply(const HttpRequest&)> handler, const std::string& certificate)
    : handler_(std::move(handler))
{
    std::signal(SIGPIPE, SIG_IGN);  // a write to a client that has gone is an error, not the test's end
    if (!certificate.empty()) {
        tls_ = SSL_CTX_new(TLS_server_method());
        // 7 is the length of "standin". OpenSSL resumes a session only within the same id context.
        SSL_CTX_set_session_id_context(tls_, reinterpret_cast<const unsigned char*>("standin"), 7);
        if (SSL_CTX_use_certificate_chain_file(tls_, test_certificates().cert(certificate).c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls_, test_certificates().key(certificate).c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("the stand-in cannot load its certificate");
    }
    // Started last, when tls_ is ready for the connections. A port_ of 0 means not listening yet;
    // serve() ends the wait below with the port or -1.
    thread_ = std::thread([this] { serve(); });
    while (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (port_ < 0) throw std::runtime_error("the stand-in cannot listen");
}

HttpsStandIn::~HttpsStandIn()
{
    stop_ = true;
    // The accept thread goes first because it appends to connections_; the list is final only
    // after this join. tls_ is freed once no connection uses it.
    thread_.join();
    for (auto& t : connections_) t.join();
    if (tls_) SSL_CTX_free(tls_);
}

std::string HttpsStandIn::base_url() const
{
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<HttpRequest> HttpsStandIn::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpsStandIn::serve()
{
    // Created on this thread, which drives it through waitForNewConnection() and so needs no Qt
    // event loop.
    DescriptorServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        port_ = -1;
        return;
    }
    port_ = server.serverPort();
    while (!stop_) {
        // The 50 ms limit lets the loop see stop_ even when nobody connects.
        server.waitForNewConnection(50);
        for (qintptr d : server.pending) connections_.emplace_back([this, d] { serve_connection(d); });
        server.pending.clear();
    }
}

void HttpsStandIn::serve_connection(long long descriptor)
{
    Link link(static_cast<int>(descriptor), tls_, stop_);
    if (!link.handshake()) return;  // the client refused the certificate
    // Counted after the handshake, so a client that refuses the certificate does not show up in
    // connections().
    ++connections_count_;
    if (link.resumed()) ++resumed_;
    std::string buffer;
    // Reads until the buffer holds at least want bytes, and not at all if it already does; false
    // means the connection is over.
    auto fill = [&](size_t want) {
        while (buffer.size() < want)
            if (!link.read(buffer)) return false;
        return true;
    };
    for (int answered = 0;; ++answered) {
        size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill(buffer.size() + 1)) return;
        HttpHead head = parse_http_head(buffer.substr(0, end));
        // Drops the head and its empty line: for "GET / HTTP/1.1" end is 14, so 18 bytes go. What
        // follows stays for the body or the next request.
        buffer.erase(0, end + 4);
        HttpRequest request{std::move(head.method), std::move(head.path), std::move(head.headers), {}};
        const size_t length = head.content_length;
        if (!fill(length)) return;
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
        {
            // Recorded before the handler runs, so dropped requests are kept too. The lock ends
            // with this block, which lets a handler call requests().
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const HttpReply reply = handler_(request);
        if (reply.drop) return;
        const bool last = request.header("connection") == "close";
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
        for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
        out += "Content-Length: " + std::to_string(reply.body.size()) + (last ? "\r\nConnection: close" : "") +
               "\r\n\r\n" + reply.body;
        link.write(out);
        // With a limit of 2, the second answer has answered == 1 and 2 >= 2 closes the connection,
        // without a Connection: close header to announce it.
        if (last || (answers_per_connection > 0 && answered + 1 >= answers_per_connection)) return;
    }
}

}  // namespace tavrin::test
