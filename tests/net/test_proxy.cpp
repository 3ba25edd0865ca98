// The proxy scope against real HTTP proxies on loopback; their logs show what went through.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

#include <fstream>
#include <sstream>
#include <thread>

#include "model/crypt.h"
#include "net/open_proxy.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

using namespace tavrin;
using tavrin::test::LogCapture;

namespace {

std::string proxy_log(const char* name)
{
    std::ifstream in(std::string(TAVRIN_PROXY_LOG_DIR) + "/" + name + ".log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// Connects to a local server and tells whether the connection was made. Qt never proxies a
// name it recognises as the local host (localhost, 127.x.x.x, ::1), so the target is named
// 0.0.0.0, which the proxy's connection reaches on this machine's loopback all the same.
const char* const target_host = "0.0.0.0";

bool connect_to(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QString::fromLatin1(target_host), port);
    bool ok = socket.waitForConnected(5000);
    socket.abort();
    return ok;
}

class ProxyScope : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.listen(QHostAddress::LocalHost)); }
    std::string target() const { return std::string(target_host) + ":" + std::to_string(server_.serverPort()); }
    // Waits for the proxy to write its log lines.
    std::string settled_log(const char* name)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return proxy_log(name);
    }

    tavrin::test::TempDir dir_{true};
    QTcpServer server_;
};

}  // namespace

TEST_F(ProxyScope, ConnectionsInsideGoThroughTheProxyAndAfterItDirectly)
{
    Proxy settings("127.0.0.1", TAVRIN_PROXY_PORT);
    LogCapture logs;
    size_t before = count(proxy_log("open"), target());
    {
        OpenProxy scope(settings);
        EXPECT_TRUE(connect_to(server_.serverPort()));
    }
    size_t inside = count(settled_log("open"), target());
    EXPECT_GT(inside, before);
    EXPECT_TRUE(connect_to(server_.serverPort()));
    EXPECT_EQ(count(settled_log("open"), target()), inside);
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL,
                              "使用代理：127.0.0.1:" + std::to_string(TAVRIN_PROXY_PORT) + "，用户："));
}

TEST_F(ProxyScope, BasicAuthenticationWhenUserAndPasswordAreSet)
{
    Proxy with_login("127.0.0.1", TAVRIN_PROXY_AUTH_PORT, "DOMAIN", "proxyuser", Crypt::encrypt("Proxy-pass-1"));
    Proxy without_password("127.0.0.1", TAVRIN_PROXY_AUTH_PORT, "", "proxyuser", "");
    LogCapture logs;
    {
        OpenProxy scope(with_login);
        EXPECT_TRUE(connect_to(server_.serverPort()));
    }
    {
        OpenProxy scope(without_password);
        EXPECT_FALSE(connect_to(server_.serverPort()));  // the proxy asks for a login
    }
    EXPECT_GE(count(settled_log("auth"), target()), 1u);
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.message.find("Proxy-pass-1"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find(with_login.password), std::string::npos) << r.message;
    }
}

TEST_F(ProxyScope, AFailureInsideRestoresDirectConnections)
{
    auto settings = std::make_shared<Proxy>("127.0.0.1", TAVRIN_PROXY_PORT);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    EXPECT_THROW(with_proxy(settings, []() -> int { throw Error("连接失败"); }), Error);
    EXPECT_EQ(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
    size_t before = count(settled_log("open"), target());
    EXPECT_TRUE(connect_to(server_.serverPort()));
    EXPECT_EQ(count(settled_log("open"), target()), before);
    // without a proxy record the call runs as it is
    EXPECT_EQ(with_proxy(nullptr, [] { return QNetworkProxy::applicationProxy().type(); }), QNetworkProxy::NoProxy);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
