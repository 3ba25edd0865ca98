#pragma once
// A small HTTP/1.1 server on loopback for the tests of the kinds that call web services:
// HTTPS with a certificate from a test CA (or plain HTTP), one request per connection, each
// answered by the test's handler; every request is kept for the test to look at.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavrin::test {

struct HttpRequest {
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;
    std::string header(const std::string& lower_name) const;
};

struct HttpReply {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// A test CA and two server certificates signed by it: "right" for 127.0.0.1 and 0.0.0.0 (the
// name a proxied connection to this machine uses: Qt never proxies 127.x), "wrong" for
// another name. Made once per test program with openssl.
struct TestCertificates {
    std::filesystem::path dir;
    std::string ca() const { return (dir / "ca.pem").string(); }
    std::string cert(const std::string& name) const { return (dir / (name + ".pem")).string(); }
    std::string key(const std::string& name) const { return (dir / (name + ".key")).string(); }
};
const TestCertificates& test_certificates();

class HttpsStandIn {
public:
    // `certificate` "right" or "wrong" of the test certificates; empty: plain HTTP.
    explicit HttpsStandIn(std::function<HttpReply(const HttpRequest&)> handler,
                          const std::string& certificate = "right");
    ~HttpsStandIn();
    HttpsStandIn(const HttpsStandIn&) = delete;
    HttpsStandIn& operator=(const HttpsStandIn&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:<port>" (or http://)
    std::string base_url() const;
    std::vector<HttpRequest> requests() const;

private:
    void serve();
    void serve_connection(long long descriptor);

    std::function<HttpReply(const HttpRequest&)> handler_;
    std::string cert_pem_, key_pem_;
    std::atomic<int> port_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> connections_;
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
};

}  // namespace tavrin::test
