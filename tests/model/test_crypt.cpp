#include <gtest/gtest.h>

#include "model/crypt.h"
#include "model/proxy.h"
#include "model/serialize.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

using namespace tavrin;
using tavrin::test::LogCapture;
using tavrin::test::TempDir;

TEST(Crypt, MatchesTheReferenceCipher)
{
    TempDir dir(true);  // no settings file: the default key
    // AES-128-CBC, key and IV "Vq3tLr8nPz6wKd2m", zero padding, GB2312 text
    EXPECT_EQ(Crypt::encrypt("abc"), "a45b4e44dbc20ca424d328a84d4452c6");
    EXPECT_EQ(Crypt::encrypt("密码"), "86e2a8ba0657a069013cecf8da2c9464");
    EXPECT_EQ(Crypt::decrypt("86e2a8ba0657a069013cecf8da2c9464"), "密码");
}

TEST(Crypt, LengthsAndRoundTrips)
{
    TempDir dir(true);
    EXPECT_EQ(Crypt::encrypt(""), "");
    EXPECT_EQ(Crypt::decrypt(""), "");
    EXPECT_EQ(Crypt::encrypt(std::string(16, 'a')).size(), 32u);
    EXPECT_EQ(Crypt::encrypt(std::string(17, 'a')).size(), 64u);
    for (std::string clear : {"p@ss:w/rd", "中文密码123", "exactly16bytes!!"})
        EXPECT_EQ(Crypt::decrypt(Crypt::encrypt(clear)), clear);
    // trailing zero characters do not survive
    EXPECT_EQ(Crypt::decrypt(Crypt::encrypt(std::string("ab\0\0", 4))), "ab");
}

TEST(Crypt, InvalidFormsGiveEmptyText)
{
    TempDir dir(true);
    LogCapture logs;
    EXPECT_EQ(Crypt::decrypt(std::string(20, 'a')), "");
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "密码长度不是16的整数倍，无效！"));
    EXPECT_EQ(Crypt::decrypt(std::string(32, 'z')), "");  // not hexadecimal
    EXPECT_EQ(Crypt::decrypt(std::string(16, 'a')), "");  // half a block
}

TEST(Crypt, AnotherKeyNeverFailsTheCaller)
{
    TempDir dir(true);
    std::string protected_form = Crypt::encrypt("中文密码");
    dir.write("config/SYS.INI", "[SYS]\nCRYPT_KEY = 0123456789abcdef\n");
    LogCapture logs;
    std::string clear;
    EXPECT_NO_THROW(clear = Crypt::decrypt(protected_form));
    EXPECT_NE(clear, "中文密码");
}

TEST(Crypt, KeyComesFromTheSettings)
{
    TempDir dir(true);
    std::string with_default = Crypt::encrypt("secret");
    dir.write("config/SYS.INI", "\xEF\xBB\xBF[SYS]\nCRYPT_KEY = 0123456789abcdef\n");
    EXPECT_EQ(Crypt::key(), "0123456789abcdef");
    std::string with_setting = Crypt::encrypt("secret");
    EXPECT_NE(with_setting, with_default);
    EXPECT_EQ(Crypt::decrypt(with_setting), "secret");
    dir.write("config/SYS.INI", "[SYS]\nCRYPT_KEY = short\n");
    EXPECT_THROW(Crypt::encrypt("secret"), Error);
}

TEST(Crypt, TextOutsideGB2312IsRefused)
{
    TempDir dir(true);
    for (std::string clear : {"price €5", "emoji 😀", "繁體"}) EXPECT_THROW(Crypt::encrypt(clear), Error) << clear;
}

TEST(ProxyRecord, PasswordInClearFromAnOlderFileIsProtectedOnTheWayIn)
{
    TempDir dir(true);
    LogCapture logs;
    auto objects =
        SerializeXML::load("<Root><Proxy address=\"p\" port=\"8080\" user=\"u\" password=\"clear-pw\"/></Root>");
    ASSERT_TRUE(objects && objects->size() == 1);
    auto proxy = std::dynamic_pointer_cast<Proxy>(objects->front().as<RecordPtr>());
    ASSERT_TRUE(proxy);
    EXPECT_TRUE(Crypt::is_protected_form(proxy->password));
    EXPECT_EQ(Crypt::decrypt(proxy->password), "clear-pw");
    std::string saved = SerializeXML::dump({proxy});
    EXPECT_EQ(saved.find("clear-pw"), std::string::npos);
    EXPECT_NE(saved.find(proxy->password), std::string::npos);
    // a protected form is kept as it is
    auto again = SerializeXML::load(saved);
    EXPECT_EQ(std::dynamic_pointer_cast<Proxy>(again->front().as<RecordPtr>())->password, proxy->password);
}

TEST(ProxyRecord, RefusedPasswordIsNeverLogged)
{
    TempDir dir(true);
    LogCapture logs;
    SerializeXML::load("<Root><Proxy password=\"€uro-secret\"/></Root>");
    for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("secret"), std::string::npos) << r.message;
    EXPECT_FALSE(logs.records().empty());
}

TEST(Crypt, ALoginNeverUsesAPasswordThatDoesNotDecrypt)
{
    TempDir dir(true);
    EXPECT_EQ(Crypt::decrypt_for_login(""), "");  // no password stored
    EXPECT_EQ(Crypt::decrypt_for_login(Crypt::encrypt("口令123")), "口令123");
    const std::string good = Crypt::encrypt("secret");
    for (const std::string& damaged : {good.substr(0, 31), good.substr(0, 16), std::string(32, 'z'), good + "0",
                                       std::string("not hex at all, but 32 chars!!!!")}) {
        EXPECT_FALSE(Crypt::try_decrypt(damaged)) << damaged;
        EXPECT_THROW(Crypt::decrypt_for_login(damaged), Error) << damaged;
        EXPECT_EQ(Crypt::decrypt(damaged), "");  // what a dialog shows
    }
}
