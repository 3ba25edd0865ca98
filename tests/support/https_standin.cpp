#include "support/https_standin.h"

#include "support/descriptor_server.h"
#include "support/temp_dir.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tavrin::test {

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
        if (std::system(("bash '" + (c.dir / "make.sh").string() + "' >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("openssl could not make the test certificates");
        std::atexit([] { std::filesystem::remove_all(test_certificates().dir); });
        return c;
    }();
    return made;
}

HttpsStandIn::HttpsStandIn(std::function<HttpReply(const HttpRequest&)> handler, const std::string& certificate)
    : handler_(std::move(handler))
{
    if (!certificate.empty()) {
        cert_pem_ = read_all(test_certificates().cert(certificate));
        key_pem_ = read_all(test_certificates().key(certificate));
    }
    thread_ = std::thread([this] { serve(); });
    while (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (port_ < 0) throw std::runtime_error("the stand-in cannot listen");
}

HttpsStandIn::~HttpsStandIn()
{
    stop_ = true;
    thread_.join();
    for (auto& t : connections_) t.join();
}

std::string HttpsStandIn::base_url() const
{
    return std::string(cert_pem_.empty() ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<HttpRequest> HttpsStandIn::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpsStandIn::serve()
{
    DescriptorServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        port_ = -1;
        return;
    }
    port_ = server.serverPort();
    while (!stop_) {
        server.waitForNewConnection(50);
        for (qintptr d : server.pending) connections_.emplace_back([this, d] { serve_connection(d); });
        server.pending.clear();
    }
}

void HttpsStandIn::serve_connection(long long descriptor)
{
    QSslSocket socket;
    if (!socket.setSocketDescriptor(static_cast<qintptr>(descriptor))) return;
    if (!cert_pem_.empty()) {
        socket.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(cert_pem_)));
        socket.setPrivateKey(QSslKey(QByteArray::fromStdString(key_pem_), QSsl::Rsa));
        socket.startServerEncryption();
        if (!socket.waitForEncrypted(5000)) return;  // the client refused the certificate
    }
    std::string buffer;
    auto fill = [&](size_t want) {
        while (buffer.size() < want) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(100)) {
                if (stop_ || socket.state() != QAbstractSocket::ConnectedState) return false;
                continue;
            }
            buffer += socket.readAll().toStdString();
        }
        return true;
    };
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!fill(buffer.size() + 1)) return;
    HttpRequest request;
    std::istringstream lines(buffer.substr(0, end));
    buffer.erase(0, end + 4);
    std::string first;
    std::getline(lines, first);
    std::istringstream words(first);
    words >> request.method >> request.path;
    size_t length = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (name == "content-length") length = std::stoul(value);
        request.headers.emplace_back(name, value);
    }
    if (!fill(length)) return;
    request.body = buffer.substr(0, length);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    const HttpReply reply = handler_(request);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    socket.write(out.data(), static_cast<qint64>(out.size()));
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5000)) {}
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState) socket.waitForDisconnected(2000);
}

}  // namespace tavrin::test
