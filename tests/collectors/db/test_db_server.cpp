// The DB collector against a real MariaDB server on loopback (started by the test fixture).
#include <gtest/gtest.h>

#include <filesystem>

#include "collectors/db/db_client.h"
#include "collectors/db/db_kind.h"
#include "collectors/db/filter_db.h"
#include "model/crypt.h"
#include "model/task.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/codec.h"

using namespace tavrin;
using tavrin::test::LogCapture;
using tavrin::test::read_all;
using tavrin::test::TempDir;

namespace fs = std::filesystem;

namespace {

// The port is a build-time macro, so the tests need the fixture's server to be listening on
// loopback before they run. The value is also the default address of client().
const std::string server = "127.0.0.1:" + std::to_string(TAVRIN_MYSQL_PORT);

// The password goes in encrypted, because DBClientMySQL holds the stored form and not the plain
// text. Each call makes a new object, so a test may change its client, as the damaged-password
// case does, without touching the others.
std::shared_ptr<DBClientMySQL> client(const std::string& password = "Tav-pass-1", const std::string& address = server)
{
    auto c = std::make_shared<DBClientMySQL>();
    c->address = address;
    c->user = "tavrin";
    c->password = Crypt::encrypt(password);
    return c;
}

// An empty param1 counts as no parameter, so rows for templates without a placeholder can leave it
// out. A relative output_path such as "out" ends up below the test's temp directory.
std::shared_ptr<ConditionDB> row(const std::string& sql_file, const std::string& output_file,
                                 const std::string& output_path, const std::string& param1 = "")
{
    auto r = std::make_shared<ConditionDB>();
    r->sql_file = sql_file;
    r->output_file = output_file;
    r->output_path = output_path;
    r->param1 = param1;
    return r;
}

// Result files are compared byte by byte, so expected text must be in the same charset as the
// output. GB18030 can hold the € sign in the third row's fund name.
std::string gb(const std::string& utf8) { return encode_text(utf8, "GB18030", true); }

// The {} takes param1, so "1" gives "id >= 1". The order by matters: hold_csv is compared as a
// whole and fixes the row order. The Chinese column name also checks that the template is decoded
// before it is sent.
const char* const hold_template =
    "select id, fund, amount, ratio, 估值日期, updated, note from sample.hold where id >= {} order by id;\n";

// Records end in CR LF, while the line break inside the quoted note stays a bare LF. A field with
// a comma, quote or line break is quoted and its quotes are doubled, so 成长"二号" becomes "成长""二号""".
// Decimals keep their four places (1234.5000), and the ratio shows the floating-point forms 0.1,
// 100.0 and 1e+16.
const std::string hold_csv =
    gb("id,fund,amount,ratio,估值日期,updated,note\r\n"
       "1,稳健一号,1234.5000,0.1,2021-01-26,2021-01-26 15:00:00,\"a,b\"\r\n"
       "2,\"成长\"\"二号\"\"\",-0.0100,100.0,2021-01-27,2021-01-27 09:30:05,\r\n"
       "3,Fund €3,0.0000,1e+16,2021-01-26,,\"line\nbreak\"\r\n");

// Templates are read as GB2312, not in the GB18030 of the result files, so text passed here must
// stay within GB2312.
void write_template(const TempDir& dir, const std::string& name, const std::string& text)
{
    dir.write("config/db_template/" + name, encode_text(text, "GB2312", false));
}

}  // namespace

TEST(MySqlServer, ExportWritesTheValueFormsAsCsv)
{
    TempDir dir(true);
    write_template(dir, "hold.sql", hold_template);
    fs::create_directories(dir.path() / "out");
    FilterDB filter;
    filter.name = "持仓导出";
    filter.client = client();
    // The out folder has to exist already, since saving a result does not create it.
    filter.filter_conditions = {row("hold.sql", "hold.csv", "out", "1")};
    LogCapture logs;
    filter.execute({});
    EXPECT_EQ(read_all(dir.path() / "out/hold.csv"), hold_csv);
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "DB任务开始: 持仓导出"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "DB任务结束: 持仓导出"));
    // Every level is searched, not only errors, so a password in a debug or info message would
    // fail the test too.
    for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("Tav-pass-1"), std::string::npos) << r.message;
}

// The date value goes between the file's stem and its extension: hold.csv becomes
// hold_2021-01-26.csv. Rows 1 and 3 share that date and keep their order, while row 2 goes alone
// to hold_2021-01-27.csv.
TEST(MySqlServer, SplitByTheDateColumn)
{
    TempDir dir(true);
    write_template(dir, "hold.sql", hold_template);
    fs::create_directories(dir.path() / "out");
    FilterDB filter;
    filter.split_by_date = true;
    filter.client = client();
    filter.filter_conditions = {row("hold.sql", "hold.csv", "out", "1")};
    filter.execute({});
    EXPECT_EQ(read_all(dir.path() / "out/hold_2021-01-26.csv"),
              gb("id,fund,amount,ratio,估值日期,updated,note\r\n"
                 "1,稳健一号,1234.5000,0.1,2021-01-26,2021-01-26 15:00:00,\"a,b\"\r\n"
                 "3,Fund €3,0.0000,1e+16,2021-01-26,,\"line\nbreak\"\r\n"));
    EXPECT_TRUE(fs::exists(dir.path() / "out/hold_2021-01-27.csv"));
}

TEST(MySqlServer, AServerErrorEndsTheCallBeforeTheLaterRows)
{
    TempDir dir(true);
    write_template(dir, "hold.sql", hold_template);
    write_template(dir, "broken.sql", "select * from sample.no_such_table");
    fs::create_directories(dir.path() / "out");
    FilterDB filter;
    filter.client = client();
    // The four rows run in order and end differently. The first is exported, the missing template
    // is logged and passed over, the failing query throws, and the last row, though valid, is
    // never reached.
    filter.filter_conditions = {row("hold.sql", "first.csv", "out", "1"), row("missing.sql", "skipped.csv", "out"),
                                row("broken.sql", "broken.csv", "out"), row("hold.sql", "after.csv", "out", "1")};
    LogCapture logs;
    EXPECT_THROW(filter.execute({}), std::exception);
    EXPECT_TRUE(fs::exists(dir.path() / "out/first.csv"));
    EXPECT_FALSE(fs::exists(dir.path() / "out/broken.csv"));
    EXPECT_FALSE(fs::exists(dir.path() / "out/after.csv"));
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "读取sql文件失败:missing.sql"));
}

// The query sleeps 20 seconds against a read time-out of 1, so the wait ends in the client and the
// row is never delivered.
TEST(MySqlServer, AServerThatStopsAnsweringFailsTheCallAfterTheReadTimeOut)
{
    TempDir dir(true);
    // The setting is written before the filter and its client are made, so it is in place whenever
    // they read it.
    dir.write("config/SYS.INI", "[DATABASE]\nREAD_TIMEOUT = 1\n");
    // the server sends nothing of the result for longer than the time-out
    write_template(dir, "slow.sql", "select sleep(20) as waited");
    fs::create_directories(dir.path() / "out");
    FilterDB filter;
    filter.client = client();
    filter.filter_conditions = {row("slow.sql", "slow.csv", "out")};
    LogCapture logs;
    EXPECT_THROW(filter.execute({}), std::exception);  // the failure path, not a result
    EXPECT_FALSE(fs::exists(dir.path() / "out/slow.csv"));
}

TEST(MySqlServer, WrongPasswordAndUnreachableServerAreReported)
{
    TempDir dir(true);
    struct Case {
        std::shared_ptr<DBClientMySQL> c;
        // Only the start of the message is compared, because the rest is text from the server or
        // client library. For the unreachable address just the common prefix is fixed.
        const char* expected;
    } cases[] = {{client("wrong-password"), "connect mysql error: Access denied for user 'tavrin'"},
                 {client("Tav-pass-1", "127.0.0.1:1"), "connect mysql error: "},
                 {client(), "connect mysql error: 存储的密码无法解密，不能登录"}};
    // a damaged stored password never becomes an empty login
    cases[2].c->password = cases[2].c->password.substr(0, 30) + "zz";
    for (auto& c : cases) {
        LogCapture logs;
        FilterDB filter;
        filter.name = "t";
        filter.client = c.c;
        // hold.sql is not written in this test. A run that went on after the failed connection
        // would log a second error for the missing template, so the count of exactly one also
        // shows that it stopped at the connection.
        filter.filter_conditions = {row("hold.sql", "x.csv", "out")};
        // A failed connection is logged and execute returns normally, unlike a failed query, which
        // throws out of execute.
        EXPECT_NO_THROW(filter.execute({}));
        auto errors = logs.messages(log4cplus::ERROR_LOG_LEVEL);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(c.expected, 0), 0u) << errors[0];
        EXPECT_FALSE(logs.contains(log4cplus::INFO_LOG_LEVEL, "DB任务结束: t"));
        for (const auto& r : logs.records()) {
            EXPECT_EQ(r.message.find("wrong-password"), std::string::npos);
            EXPECT_EQ(r.message.find("Tav-pass-1"), std::string::npos);
        }
    }
}

TEST(MySqlServer, ConnectionTest)
{
    EXPECT_TRUE(client()->test_connect());
    LogCapture logs;
    EXPECT_FALSE(client("nope")->test_connect());
    // The successful call came before the capture, so the one error belongs to the refused
    // password.
    EXPECT_EQ(logs.messages(log4cplus::ERROR_LOG_LEVEL).size(), 1u);
}

TEST(MySqlServer, ConsoleModeRunsADbTaskAndArchivesOldOutput)
{
    TempDir dir;
    dir.write("config/SYS.INI", "[GUI]\nconsole = True\n[SYS]\nFILE_OUT_DATE_DAY = 30\nFILE_OUT_DATE_DIR = outdated\n");
    write_template(dir, "hold.sql", hold_template);
    auto old = dir.write("out/last_month.csv", "old");
    // 31 days is one more than FILE_OUT_DATE_DAY, so the file is just old enough to be moved into
    // the outdated folder below out.
    tavrin::test::set_access_age(old, 31LL * 24 * 3600);

    auto task = std::make_shared<Task>();
    task->name = "持仓导出";
    task->type = TaskTypeDB;
    auto filter = std::make_shared<FilterDB>();
    filter->name = task->name;
    filter->client = client();
    filter->filter_conditions = {row("hold.sql", "hold.csv", "out", "1")};
    task->filter = filter;
    task->timer_param = std::make_shared<TimerParam>();
    // A task that runs once lets the program finish by itself, which dir.run waits for.
    task->timer_param->repeated_pattern = RepeatedPatternOnce;
    dir.write("task.xml", SerializeXML::dump({task}));
    // The task file carries the client's password in its encrypted form only.
    EXPECT_EQ(read_all(dir.path() / "task.xml").find("Tav-pass-1"), std::string::npos);

    // The program path is quoted for the shell, and both output streams go to console.txt, so the
    // password search below covers error output as well.
    std::string cmd = "'" + std::string(TAVRIN_TEST_BIN_DIR) + "/Tavrin' > console.txt 2>&1";
    ASSERT_EQ(dir.run(cmd), 0);
    EXPECT_EQ(read_all(dir.path() / "out/hold.csv"), hold_csv);
    EXPECT_TRUE(fs::exists(dir.path() / "out/outdated/last_month.csv"));
    std::string console = read_all(dir.path() / "console.txt");
    EXPECT_NE(console.find("DB任务结束: 持仓导出"), std::string::npos) << console;
    EXPECT_EQ(console.find("Tav-pass-1"), std::string::npos);
}
