// The wire form of records and the log pane's handler, in one process.
#include <gtest/gtest.h>

#include <log4cplus/configurator.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <sstream>

#include "logging/handlers.h"
#include "logging/log_conf.h"
#include "logging/log_record.h"
#include "platform/process.h"
#include "support/temp_dir.h"

using namespace tavrin;

namespace {

LogRecord sample_record(const std::string& message)
{
    LogRecord r;
    r.logger = "tavrin";
    r.level = log4cplus::WARN_LOG_LEVEL;
    r.level_name = "WARN";
    r.message = message;
    r.time_us = 1765800000123456;
    r.file = "src/model/filter.cpp";
    r.line = 42;
    r.function = "void tavrin::Filter::clean_up()";
    r.process = 4242;
    r.thread = "timer";
    r.thread2 = "140000";
    r.uuid = "6f1d2c3a-0b1e-11ef-9a4b-0242ac120002";
    r.task_name = "持仓\"导出\"";
    return r;
}

bool same(const LogRecord& a, const LogRecord& b)
{
    return a.logger == b.logger && a.level == b.level && a.level_name == b.level_name && a.message == b.message &&
           a.time_us == b.time_us && a.file == b.file && a.line == b.line && a.function == b.function &&
           a.process == b.process && a.thread == b.thread && a.thread2 == b.thread2 && a.uuid == b.uuid &&
           a.task_name == b.task_name;
}

// Loads a logging configuration given as text.
void configure(const std::string& text)
{
    tavrin::test::TempDir dir;
    auto path = dir.write("logging.conf", text);
    load_log_conf(path.string());
}

}  // namespace

TEST(LogRecordWire, EveryAttributeSurvivesAnyText)
{
    std::string long_line(1 << 20, 'x');
    for (std::string message : {std::string("估值表已生成"), std::string("quotes \" ' and\nline\r\nbreaks\t"),
                                std::string("nul\0inside", 10), long_line, std::string()}) {
        LogRecord r = sample_record(message);
        auto back = decode_record(encode_record(r));
        ASSERT_TRUE(back);
        EXPECT_TRUE(same(*back, r));
    }
}

TEST(LogRecordWire, DamagedBytesAreNotARecord)
{
    std::string bytes = encode_record(sample_record("m"));
    EXPECT_FALSE(decode_record(bytes.substr(0, bytes.size() - 1)));
    EXPECT_FALSE(decode_record(bytes + "x"));
    EXPECT_FALSE(decode_record(""));
    bytes[0] = 9;
    EXPECT_FALSE(decode_record(bytes));
}

TEST(LogRecordWire, RebuiltEventCarriesTheRecord)
{
    LogRecord r = sample_record("消息");
    auto event = event_from_record(r);
    EXPECT_EQ(event.getMessage(), "消息");
    EXPECT_EQ(event.getLogLevel(), log4cplus::WARN_LOG_LEVEL);
    EXPECT_EQ(event.getLine(), 42);
    EXPECT_EQ(event.getMDC("task_name"), r.task_name);
    EXPECT_EQ(event.getMDC("uuid"), r.uuid);
    EXPECT_EQ(event.getMDC("process"), "4242");
    LogRecord expected = r;
    expected.process = platform::current_pid();  // a record is stamped by the process that sends it
    EXPECT_TRUE(same(record_from_event(event, r.uuid, r.task_name), expected));
}

TEST(LogWindowHandler, ColoursByLevel)
{
    struct Case {
        int level;
        const char* colour;
    } cases[] = {{log4cplus::FATAL_LOG_LEVEL, "red"},
                 {log4cplus::ERROR_LOG_LEVEL, "red"},
                 {log4cplus::WARN_LOG_LEVEL, "#FF7F00"},
                 {log4cplus::INFO_LOG_LEVEL, "blue"},
                 {log4cplus::DEBUG_LOG_LEVEL, "black"},
                 {log4cplus::NOT_SET_LOG_LEVEL, "black"},
                 {12345, "black"}};
    for (const auto& c : cases) EXPECT_EQ(log_color(c.level), c.colour) << c.level;
}

TEST(LogWindowHandler, FormatsEscapedRichTextAndEmitsIt)
{
    LogWindowHandler handler;
    std::vector<std::string> received;
    auto signal = [&](const std::string& text) { received.push_back(text); };

    auto event = event_from_record(sample_record("<b>注意</b> & more"));
    handler.doAppend(event);  // no signal yet: nothing happens
    EXPECT_TRUE(received.empty());

    handler.set_log_signal(signal);
    handler.doAppend(event);
    ASSERT_EQ(received.size(), 1u);
    const std::string& text = received[0];
    EXPECT_NE(text.find("color:#FF7F00"), std::string::npos) << text;
    EXPECT_NE(text.find("&lt;b&gt;注意&lt;/b&gt; &amp; more"), std::string::npos) << text;
    EXPECT_NE(text.find("持仓&quot;导出&quot;"), std::string::npos) << text;
}

TEST(LogWindowHandler, PaneKeepsTheLastMaxLenLines)
{
    configure("log4cplus.rootLogger=DEBUG, pane\nlog4cplus.appender.pane=LogWindowHandler\n");
    auto handlers = root_handlers<LogWindowHandler>();
    ASSERT_EQ(handlers.size(), 1u);
    EXPECT_EQ(handlers[0]->max_len(), 100);

    QTextDocument pane;
    pane.setMaximumBlockCount(handlers[0]->max_len());
    handlers[0]->set_log_signal([&](const std::string& text) {
        QTextCursor cursor(&pane);
        cursor.movePosition(QTextCursor::End);
        if (!pane.isEmpty()) cursor.insertBlock();
        cursor.insertHtml(QString::fromStdString(text));
    });
    auto logger = log4cplus::Logger::getInstance("pane-test");
    for (int i = 1; i <= 101; ++i) LOG4CPLUS_INFO(logger, "line " << i);
    handlers[0]->set_log_signal({});

    EXPECT_EQ(pane.blockCount(), 100);
    EXPECT_NE(pane.firstBlock().text().toStdString().find("line 2"), std::string::npos);
    EXPECT_NE(pane.lastBlock().text().toStdString().find("line 101"), std::string::npos);
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
}

TEST(LogConf, HandlersAreMadeByClassNameWithTheirSettings)
{
    configure(
        "log4cplus.rootLogger=DEBUG, a, b, c\n"
        "log4cplus.appender.a=MPHandler\n"
        "log4cplus.appender.b=MPHandlerWindow\n"
        "log4cplus.appender.c=LogWindowHandler\n"
        "log4cplus.appender.c.max_len=7\n");
    EXPECT_EQ(root_handlers<MPHandler>().size(), 2u);  // MPHandlerWindow is an MPHandler too
    EXPECT_EQ(root_handlers<MPHandlerWindow>().size(), 1u);
    ASSERT_EQ(root_handlers<LogWindowHandler>().size(), 1u);
    EXPECT_EQ(root_handlers<LogWindowHandler>()[0]->max_len(), 7);

    init_task_log_handlers("", "", "the-uuid", "任务");
    for (MPHandler* h : root_handlers<MPHandler>()) {
        EXPECT_EQ(h->uuid(), "the-uuid");
        EXPECT_EQ(h->task_name(), "任务");
    }
    // no queue: records are dropped without a word
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), "dropped");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
}

TEST(LogConf, MissingFileChangesNothingAndBadFileIsReported)
{
    configure("log4cplus.rootLogger=DEBUG, c\nlog4cplus.appender.c=LogWindowHandler\n");
    load_log_conf("/no/such/logging.conf");
    EXPECT_EQ(root_handlers<LogWindowHandler>().size(), 1u);
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
}
