// The Exchange client's pieces that need no server: the NTLMv2 computation against its
// published test vectors, the split of the user text, and the stored record.
#include <gtest/gtest.h>

#include <QByteArray>

#include "collectors/mail/mail_client_exchange.h"
#include "collectors/mail/ntlm.h"
#include "model/crypt.h"
#include "model/serialize.h"
#include "support/log_capture.h"

using namespace tavrin;
using tavrin::test::LogCapture;

namespace {

// QByteArray::toHex writes lowercase digits, so the expected strings in these tests have to be
// lowercase too. Comparing hex text also keeps a mismatch readable when the bytes are not
// printable.
std::string hex(const std::string& bytes) { return QByteArray::fromStdString(bytes).toHex().toStdString(); }
// The input is hex text rather than raw bytes, so zero bytes inside a vector survive the const
// char* parameter. fromHex skips characters that are not hex digits, so a typo in a vector shows
// up later as a wrong digest, not as an error here.
std::string unhex(const char* text) { return QByteArray::fromHex(text).toStdString(); }

}  // namespace

// The NTLMv2 example of the protocol's documentation: user "User", domain "Domain", password
// "Password", server challenge 0123456789abcdef, client challenge aa..aa, time 0, and target
// information naming the domain "Domain" and the server "Server".
TEST(Ntlm, VersionTwoResponsesMatchThePublishedExample)
{
    const ntlm::Identity id = ntlm::Identity::from("Domain\\User", "Password");
    EXPECT_EQ(id.domain, "Domain");
    EXPECT_EQ(id.user, "User");
    // This hash depends on user, domain and password only; both responses below are keyed with it,
    // so a mismatch here explains any mismatch further down.
    const std::string owf = ntlm::nt_owf_v2(id);
    EXPECT_EQ(hex(owf), "0c868a403bfd7a93a3001ef22ef02e3f");
    const std::array<unsigned char, 8> server{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const std::string client(8, '\xaa');
    const std::string info = unhex("02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000");
    // An NTLMv2 response begins with a 16-byte proof and goes on with the client data the proof
    // covers. Only the proof is compared with the published value.
    EXPECT_EQ(hex(ntlm::nt_v2_response(owf, server, client, 0, info).substr(0, 16)),
              "68cd0ab851e51c96aabc927bebef6a1c");
    // The LMv2 response is 24 bytes: a 16-byte proof followed by the client challenge as it was
    // sent, hence the eight aa bytes at the end.
    EXPECT_EQ(hex(ntlm::lm_v2_response(owf, server, client)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
}

TEST(Ntlm, MessagesHaveTheirSignaturesAndAChallengeIsRead)
{
    const std::string negotiate = ntlm::negotiate_message();
    // The signature is eight bytes including its final zero. Without the explicit length the
    // string constructor would stop at that zero and compare seven.
    EXPECT_EQ(negotiate.substr(0, 8), std::string("NTLMSSP\0", 8));
    // The message type follows the signature as a little-endian number, so its low byte is at
    // offset 8: 1 for negotiate, 2 for challenge, 3 for authenticate.
    EXPECT_EQ(negotiate[8], '\x01');
    // The signature is right here but the type is 1, so the parser has to look at the type as
    // well.
    EXPECT_THROW(ntlm::parse_challenge(negotiate), std::exception);
    // Seven characters are shorter than the signature itself; the parser must refuse them before
    // it reads any field.
    EXPECT_THROW(ntlm::parse_challenge("NTLMSSP"), std::exception);

    // The header is built by offset: signature and type take 0 to 11, the target name field 12 to
    // 19, the flags 20 to 23, the challenge 24 to 31, the reserved bytes 32 to 39 and the target
    // information field 40 to 47.
    std::string challenge("NTLMSSP\0\x02\0\0\0", 12);
    challenge += std::string("\0\0\0\0\0\0\0\0", 8);  // no target name
    challenge += std::string("\x05\x82\x80\x00", 4);  // flags
    challenge += "ABCDEFGH" + std::string(8, '\0');  // challenge, reserved
    // The field holds length 4, allocated length 4 and offset 0x30, which is 48, each
    // little-endian.
    challenge += std::string("\x04\x00\x04\x00\x30\x00\x00\x00", 8) + "\0\0\0\0";  // target info at 48
    // The data appended next must start exactly at offset 48, as the field above says.
    challenge.resize(48);
    challenge += std::string(4, '\0');
    const auto parsed = ntlm::parse_challenge(challenge);
    EXPECT_EQ(std::string(parsed.server_challenge.begin(), parsed.server_challenge.end()), "ABCDEFGH");
    EXPECT_EQ(parsed.target_info, std::string(4, '\0'));
    // a target information field past the end is refused
    challenge[40] = '\x40';
    // Byte 40 is the low byte of the length, so the field now claims 64 bytes from offset 48 while
    // the message ends at 52.
    EXPECT_THROW(ntlm::parse_challenge(challenge), std::exception);

    // The parsed value was taken before the length was spoiled, so it still describes a valid
    // challenge.
    const std::string auth = ntlm::authenticate_message(ntlm::Identity::from("OPS\\reader", "pw"), parsed);
    EXPECT_EQ(auth.substr(0, 12), std::string("NTLMSSP\0\x03\0\0\0", 12));
}

TEST(MailClientExchange, TheUserTextGivesTheCredentialsAndTheMailbox)
{
    struct Case {
        const char* user;
        const char* credentials;
        const char* mailbox;
    } cases[] = {
        {"reader@example.com", "reader", "reader@example.com"},
        {"OPS\\reader@example.com", "OPS\\reader", "reader@example.com"},
        {"OPS\\reader", "OPS\\reader", "reader"},
        {"reader", "reader", "reader"},
    };
    for (const auto& c : cases) {
        MailClientExchange client;
        client.user = c.user;
        EXPECT_EQ(client.credentials_user(), c.credentials) << c.user;
        EXPECT_EQ(client.mailbox_address(), c.mailbox) << c.user;
    }
}

TEST(MailClientExchange, ABadAddressFailsTheConnectionAndLoginNeedsAConnection)
{
    MailClientExchange client;
    client.user = "reader@example.com";
    client.password = Crypt::encrypt("pw");
    for (const char* address : {"", "mail.example.com/owa", "bad host"}) {
        client.address = address;
        // A new capture for each address makes the first error below belong to this address and
        // not to an earlier one.
        LogCapture logs;
        EXPECT_FALSE(client.connect()) << address;
        // rfind with position 0 returns 0 only when the message starts with this text, so whatever
        // reason follows it is left open.
        EXPECT_EQ(
            logs.messages(log4cplus::ERROR_LOG_LEVEL).at(0).rfind("连接服务器[" + std::string(address) + "]失败!", 0),
            0u);
        EXPECT_FALSE(client.login());
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "登陆失败,未连接服务器!"));
    }
    // The same client is used again, which shows that failed attempts do not keep a later good
    // address from connecting.
    client.address = "mail.example.com";
    LogCapture logs;
    EXPECT_TRUE(client.connect());  // nothing is sent yet
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "连接服务器[mail.example.com]成功!"));
}

TEST(MailClientExchange, StoresTheFieldsOfEveryMailClient)
{
    auto client = std::make_shared<MailClientExchange>();
    EXPECT_EQ(client->proto_type, MailProtoTypeExchange);
    client->address = "mail.example.com";
    client->user = "reader@example.com";
    client->password = Crypt::encrypt("pw");
    client->retry_num = 5;
    auto loaded = SerializeXML::load(SerializeXML::dump({client}));
    ASSERT_TRUE(loaded && loaded->size() == 1);
    // The cast succeeds only if loading rebuilt the concrete client type, not just some record.
    auto back = std::dynamic_pointer_cast<MailClientExchange>((*loaded)[0].as<RecordPtr>());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->address, "mail.example.com");
    EXPECT_EQ(back->retry_num, 5);
    // The password is compared after decryption, so the test does not depend on how the encrypted
    // text looks.
    EXPECT_EQ(Crypt::decrypt(back->password), "pw");
}
