/*
 * Checks load_module from both sides: a real plug-in library yields a factory that builds a store,
 * and an unusable path yields an empty result instead of an exception. The log is checked too,
 * because it tells a path that was passed over quietly from a file that was tried and failed.
 */
#include <gtest/gtest.h>

#include "collectors/mail/mail_plugin.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

using namespace tavrin;
using tavrin::test::LogCapture;
using tavrin::test::TempDir;

namespace {

std::string lib_dir() { return TAVRIN_TEST_LIB_DIR; }

}  // namespace

TEST(LoadModule, LoadsTheMailStoreFactory)
{
    LogCapture logs;
    std::string path = lib_dir() + "/libexample_mail_store_plugin.so";
    MailStoreClass cls = load_module(path);
    ASSERT_TRUE(cls);
    std::unique_ptr<MailStoreInterface> store = cls(1, "", nullptr);
    EXPECT_NE(store, nullptr);
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "加载插件成功: " + path));
}

TEST(LoadModule, FailuresGiveNothing)
{
    TempDir dir;
    dir.write("garbage.so", "not a shared library");
    struct Case {
        std::string path;
        bool logs_debug;
    } cases[] = {
        {"", false},
        {dir.str(), false},  // a folder: nothing, and nothing logged
        {dir.str() + "/missing.so", false},
        {dir.str() + "/garbage.so", true},
        {lib_dir() + "/libtest_not_a_plugin.so", true},
    };
    for (const auto& c : cases) {
        LogCapture logs;
        EXPECT_FALSE(load_module(c.path)) << c.path;
        // A wrong count stops the test here, so that records()[0] below is not read from an empty
        // list.
        ASSERT_EQ(logs.records().size(), c.logs_debug ? 1u : 0u) << c.path;
        if (c.logs_debug) {
            EXPECT_EQ(logs.records()[0].level, log4cplus::DEBUG_LOG_LEVEL);
            EXPECT_EQ(logs.records()[0].message.rfind("Exception: ", 0), 0u);
        }
    }
}
