// Requests to services: answers read from bytes as they arrive in pieces, and kept
// connections against the HTTPS stand-in with its test CA.
#include <gtest/gtest.h>

#include <algorithm>

#include "net/http_post.h"
#include "support/https_standin.h"
#include "support/temp_dir.h"
#include "util/fs.h"

using namespace tavrin;
using namespace tavrin::test;

namespace {

// What an answer gave, whether its connection may serve another request, and the bytes that belong
// to whatever follows.
struct Read {
    HttpAnswer answer;
    bool reusable = false;
    std::string left;  // bytes after the answer
};

// Reads an answer from `bytes` handed over `piece` bytes at a time.
Read read_answer(const std::string& bytes, size_t piece)
{
    size_t at = 0;
    Read read;
    // read.left is the reader's buffer, so bytes it took in beyond the answer's end are still
    // there afterwards.
    read.answer = read_http_answer(
        read.left,
        [&](std::string& buffer) {
            // False tells the reader that the other side has closed, which ends a body without a
            // length and cuts short any other answer.
            if (at >= bytes.size()) return false;
            buffer += bytes.substr(at, piece);
            at += piece;
            return true;
        },
        read.reusable);
    // Adds what was never handed over, so left is the same for every piece size: "NEXT" stays here
    // when fed byte by byte and in the buffer when fed whole. The test on at also keeps substr
    // from throwing, as the last piece can carry at past the end.
    if (at < bytes.size()) read.left += bytes.substr(at);
    return read;
}

}  // namespace

TEST(HttpAnswer, BodiesEndByLengthByChunksOrByTheClose)
{
    struct Case {
        const char* what;
        std::string bytes;
        int status;
        std::string body;
        bool reusable;
        std::string left;
    };
    // Chunk sizes are hexadecimal: A is the ten bytes of ", world!!!". A body ended by the close
    // cannot leave the connection reusable. Neither can a Connection list that contains close in
    // any letter case, even beside Keep-Alive, nor HTTP/1.0 without a keep-alive header. A 204 is
    // complete after its headers.
    const std::vector<Case> cases = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloNEXT", 200, "hello", true, "NEXT"},
        {"chunks with an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\nA\r\n, world!!!\r\n0\r\nT: 1\r\n\r\n",
         200, "hello, world!!!", true, ""},
        {"the close ends it", "HTTP/1.1 200 OK\r\n\r\nuntil the end", 200, "until the end", false, ""},
        {"close asked", "HTTP/1.1 200 OK\r\nConnection: Keep-Alive, Close\r\nContent-Length: 2\r\n\r\nok", 200, "ok",
         false, ""},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok", false, ""},
        {"no body for 204", "HTTP/1.1 204 No Content\r\n\r\n", 204, "", true, ""},
        {"a reason with spaces", "HTTP/1.1 401 Not Allowed Here\r\nContent-Length: 0\r\n\r\n", 401, "", true, ""},
    };
    for (const auto& c : cases)
        for (const size_t piece : {size_t(1), size_t(7), c.bytes.size()}) {
            // One byte at a time splits every line end and chunk size, seven splits them at
            // shifting places, and the full size gives everything in one read.
            const Read read = read_answer(c.bytes, piece);
            EXPECT_EQ(read.answer.status, c.status) << c.what << " in pieces of " << piece;
            EXPECT_EQ(read.answer.body, c.body) << c.what << " in pieces of " << piece;
            EXPECT_EQ(read.reusable, c.reusable) << c.what << " in pieces of " << piece;
            EXPECT_EQ(read.left, c.left) << c.what << " in pieces of " << piece;
        }
    // Index 6 is the case with spaces in its reason; keep the two in step when the table changes.
    EXPECT_EQ(read_answer(cases[6].bytes, 3).answer.reason, "Not Allowed Here");
}

TEST(HttpAnswer, MalformedOrCutAnswersFail)
{
    // Some are cut short: 5 of 10 body bytes, half a header, chunks without the closing 0. Others
    // are malformed: a status or chunk size that is no number, a negative length, a length of
    // twenty nines, which overflows 64 bits, and a chunk followed by XX instead of a line end.
    for (const std::string bytes : {
             "",
             "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
             "HTTP/1.1 200 OK\r\nContent-Le",
             "SMTP 220 ready\r\n\r\n",
             "HTTP/1.1 2x0 OK\r\n\r\n",
             "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
             "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
             "HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\n",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\n",
         })
        EXPECT_THROW(read_answer(bytes, 4), HttpFailure) << bytes;
}

namespace {

class KeptConnections : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_app_root(root_.path());
        root_.write("config/SYS.INI", "[SYS]\nCA_FILE = " + test_certificates().ca() + "\n");
    }
    // Sends the request's body back, so each answer shows which request it belongs to.
    static HttpReply echo(const HttpRequest& r) { return {200, "OK", {}, "got " + r.body}; }
    TempDir root_{true};
};

}  // namespace

TEST_F(KeptConnections, RequestsShareOneConnectionAndANewOneResumesTheTlsSession)
{
    HttpsStandIn service(echo);
    HttpSession session;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(session.post(service.base_url() + "/x", {}, std::to_string(i), std::chrono::seconds(10)).body,
                  "got " + std::to_string(i));
    EXPECT_EQ(service.connections(), 1);
    EXPECT_EQ(session.connections(), 1);

    // the service closes every connection after two answers, without saying so
    service.answers_per_connection = 2;
    // Drops the connection but keeps the TLS session, so even the first connection after this one
    // resumes.
    session.close();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(session.post(service.base_url() + "/x", {}, std::to_string(i), std::chrono::seconds(10)).body,
                  "got " + std::to_string(i));
    EXPECT_EQ(service.requests().size(), 10u);  // none sent twice
    // Five requests at two per connection need three more connections (2 + 2 + 1) after the first.
    EXPECT_EQ(service.connections(), 1 + 3);
    EXPECT_EQ(service.resumed(), 3);  // no full handshake after the first

    // a single request asks the service to close
    EXPECT_EQ(http_post(service.base_url() + "/x", {}, "one", std::chrono::seconds(10)).body, "got one");
    EXPECT_EQ(service.requests().back().header("connection"), "close");
}

TEST_F(KeptConnections, AKeptConnectionClosedAsTheRequestGoesOutIsOpenedAgainOnceAndAFreshOneIsNot)
{
    int seen = 0;
    std::vector<int> dropped;  // requests the service drops, by their number from 1
    // Captures by reference, so a test can choose the next requests to drop by assigning to
    // dropped between posts.
    HttpsStandIn service([&](const HttpRequest& r) {
        ++seen;
        HttpReply reply = echo(r);
        reply.drop = std::find(dropped.begin(), dropped.end(), seen) != dropped.end();
        return reply;
    });
    HttpSession session;
    const std::string url = service.base_url() + "/x";
    dropped = {2};
    EXPECT_EQ(session.post(url, {}, "a", std::chrono::seconds(10)).body, "got a");
    EXPECT_EQ(session.post(url, {}, "b", std::chrono::seconds(10)).body, "got b");  // sent again on a new one
    // Request 1 is "a", request 2 is the dropped "b" and request 3 is "b" again on the second
    // connection.
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(session.connections(), 2);

    // dropped again on the new connection: no third try
    dropped = {4, 5};
    EXPECT_THROW(session.post(url, {}, "c", std::chrono::seconds(10)), HttpFailure);
    EXPECT_EQ(seen, 5);
    // on a fresh connection a drop is a failure at once
    session.close();
    dropped = {6};
    EXPECT_THROW(session.post(url, {}, "d", std::chrono::seconds(10)), HttpFailure);
    EXPECT_EQ(seen, 6);
}

TEST_F(KeptConnections, TheCertificateIsCheckedAndASessionIsNotOfferedToAnotherAddress)
{
    HttpsStandIn right(echo);
    HttpsStandIn wrong(echo, "wrong");
    HttpSession session;
    EXPECT_EQ(session.post(right.base_url(), {}, "1", std::chrono::seconds(10)).body, "got 1");
    // Caught by hand and not with EXPECT_THROW because the kind matters: the failure must come
    // while connecting.
    try {
        session.post(wrong.base_url(), {}, "2", std::chrono::seconds(10));
        ADD_FAILURE() << "a certificate for another name was taken";
    } catch (const HttpFailure& e) {
        EXPECT_EQ(e.kind, HttpFailure::Connect) << e.what();
    }
    // The certificate is refused during the handshake, so no request reaches the wrong service.
    EXPECT_TRUE(wrong.requests().empty());
    // The failure leaves the HttpSession usable for the first address.
    EXPECT_EQ(session.post(right.base_url(), {}, "3", std::chrono::seconds(10)).body, "got 3");
    EXPECT_EQ(right.resumed(), 0);  // the session went with the change of address
}
