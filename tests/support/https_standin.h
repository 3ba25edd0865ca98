#pragma once
// A small HTTP/1.1 server on loopback for the tests of the kinds that call web services:
// HTTPS with a certificate from a test CA (or plain HTTP), each request answered by the
// test's handler; every request is kept for the test to look at. Connections are kept
// between requests until the client asks to close, and a new TLS connection may resume the
// session of an earlier one, as real services do.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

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
    // closes the connection without answering, as a service that has just closed an idle one
    bool drop = false;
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
    // Connections accepted, and of them the TLS ones that resumed an earlier session.
    int connections() const { return connections_count_; }
    int resumed() const { return resumed_; }
    // Answers on one connection before the server closes it without saying so; 0: no limit.
    std::atomic<int> answers_per_connection{0};

private:
    void serve();
    void serve_connection(long long descriptor);

    std::function<HttpReply(const HttpRequest&)> handler_;
    ::ssl_ctx_st* tls_ = nullptr;  // shared by the connections, so that sessions resume
    std::atomic<int> connections_count_{0}, resumed_{0};
    std::atomic<int> port_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> connections_;
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
};

}  // namespace tavrin::test
