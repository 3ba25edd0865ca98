// Templates and result files of the DB collector, without a server.
#include <gtest/gtest.h>

#include <filesystem>

#include "collectors/db/filter_db.h"
#include "model/crypt.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/codec.h"

using namespace tavrin;
using tavrin::test::LogCapture;
using tavrin::test::read_all;
using tavrin::test::TempDir;

namespace fs = std::filesystem;

namespace {

// Rows as a server would give them.
class TableCursor : public DBCursor {
public:
    // fail_at is the index of the row whose reading fails. The default SIZE_MAX is a position no
    // test table reaches, so such a cursor simply runs to its end.
    TableCursor(std::vector<std::string> cols, std::vector<DBRow> rows, size_t fail_at = SIZE_MAX)
        : cols_(std::move(cols)), rows_(std::move(rows)), fail_at_(fail_at)
    {}
    const std::vector<std::string>& columns() const override { return cols_; }
    // The failure is checked before the end, so fail_at equal to the number of rows fails after
    // the last row instead of ending normally. With two rows and fail_at 1, the first call gives
    // row 0 and the second throws. After the end, further calls keep returning false.
    bool next(DBRow& row) override
    {
        if (pos_ == fail_at_) throw Error("Lost connection to server during query");
        if (pos_ >= rows_.size()) return false;
        row = rows_[pos_++];
        return true;
    }

private:
    std::vector<std::string> cols_;
    std::vector<DBRow> rows_;
    size_t pos_ = 0;
    size_t fail_at_;
};

// resize(4) fills missing parameters with empty strings, which the filter treats as not given, and
// drops any beyond the fourth.
ConditionDB row_for(const std::string& sql_file, std::vector<std::string> params = {})
{
    ConditionDB row;
    row.sql_file = sql_file;
    params.resize(4);
    row.param1 = params[0];
    row.param2 = params[1];
    row.param3 = params[2];
    row.param4 = params[3];
    return row;
}

std::string gb(const std::string& utf8) { return encode_text(utf8, "GB18030", true); }

}  // namespace

// The empty param2 is left out and the later ones move up, so the second placeholder receives "X"
// and not an empty string. The leading blank, the semicolon and the line end are removed before
// the text is sent.
TEST(Templates, ParametersCloseUpAndSemicolonsGo)
{
    TempDir dir(true);
    dir.write("config/db_template/t.sql", " select * from t where d = '{}' and c = '{}';\r\n");
    FilterDB filter;
    EXPECT_EQ(filter.make_sql_content(row_for("t.sql", {"20210127", "", "X"})),
              "select * from t where d = '20210127' and c = 'X'");
}

// With one value for two placeholders nothing is filled in, not even the first. The template comes
// back as written and the mismatch is only logged.
TEST(Templates, FewerParametersSendTheTemplateUnchanged)
{
    TempDir dir(true);
    dir.write("config/db_template/t.sql", "select '{}', '{}' from dual");
    FilterDB filter;
    LogCapture logs;
    EXPECT_EQ(filter.make_sql_content(row_for("t.sql", {"only"})), "select '{}', '{}' from dual");
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "数据库模板和参数数量不匹配"));
}

TEST(Templates, TemplateIsReadAsGB2312)
{
    TempDir dir(true);
    // The helper writes GB18030, but these characters have the same bytes in GB2312, so the file
    // is valid for the reader. {0} may be used twice with a single parameter.
    dir.write("config/db_template/cn.sql", gb("select 估值日期 from t where x = '{0}' and y = '{0}'"));
    // These two bytes are not a valid GB2312 character, so decoding fails.
    dir.write("config/db_template/bad.sql", std::string("select '\x80\xFF'"));
    FilterDB filter;
    EXPECT_EQ(filter.make_sql_content(row_for("cn.sql", {"1"})), "select 估值日期 from t where x = '1' and y = '1'");
    // A template that cannot be decoded and one that does not exist end alike: an empty statement
    // and the same message with the file name.
    for (const char* name : {"bad.sql", "missing.sql"}) {
        LogCapture logs;
        EXPECT_EQ(filter.make_sql_content(row_for(name)), "");
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, std::string("读取sql文件失败:") + name));
    }
}

TEST(Templates, PlaceholderRules)
{
    struct Case {
        const char* tmpl;
        std::vector<std::string> params;
        // Indexes start at 0, so "{2}" needs three parameters and reports too few when given two.
        const char* expected;  // nullptr: not enough parameters
    } cases[] = {
        {"a {} b {}", {"1", "2", "3"}, "a 1 b 2"},  // extra parameters are left out
        {"{1}-{0}-{1}", {"x", "y"}, "y-x-y"},
        {"{{literal}} {}", {"v"}, "{literal} v"},
        {"}} {{", {}, "} {"},
        {"{2}", {"a", "b"}, nullptr},
        {"{} {} {x}", {"a"}, nullptr},  // the missing parameter is met before the bad placeholder
    };
    for (const auto& c : cases) {
        std::string out;
        bool enough = fill_placeholders(c.tmpl, c.params, out);
        // Too few parameters is a false return and leaves out unchecked here. A malformed template
        // is an exception instead.
        EXPECT_EQ(enough, c.expected != nullptr) << c.tmpl;
        if (c.expected) {
            EXPECT_EQ(out, c.expected) << c.tmpl;
        }
    }
    // Two parameters are supplied, so none of these can fail for want of values. Names, format
    // specifications, single braces and mixing {} with numbered placeholders are all refused.
    for (const char* bad : {"{name}", "{0:>5}", "a { b", "a } b", "{} {0}"}) {
        std::string out;
        EXPECT_THROW(fill_placeholders(bad, {"x", "y"}, out), Error) << bad;
    }
}

TEST(ResultFiles, CsvFormInGB18030WithCrLf)
{
    TempDir dir(true);
    // The second row has a null and the third an empty string. Both come out as an empty unquoted
    // field, so the file does not tell them apart.
    TableCursor cursor({"名称", "金额", "备注"},
                       {{std::string("稳健一号"), std::string("1234.5000"), std::string("a,b")},
                        {std::string("成长\"二号\""), std::nullopt, std::string("line\nbreak")},
                        {std::string("€ kept"), std::string("0.1"), std::string("")}});
    FilterDB filter;
    ConditionDB row;
    row.output_path = dir.str();
    // The name has no extension, so .csv is added. This relies on the temp directory's own path
    // having no point in it, as the next test shows.
    row.output_file = "result";
    LogCapture logs;
    filter.save_result(cursor, row);
    EXPECT_EQ(
        read_all(dir.path() / "result.csv"),
        gb("名称,金额,备注\r\n稳健一号,1234.5000,\"a,b\"\r\n\"成长\"\"二号\"\"\",,\"line\nbreak\"\r\n€ kept,0.1,\r\n"));
    EXPECT_TRUE(
        logs.contains(log4cplus::INFO_LOG_LEVEL, "保存结果到文件 " + (dir.path() / "result.csv").string() + "."));
}

// The point is looked for in the whole path and not just in the file name. "with.point" therefore
// keeps "out" as it is, while "plain" gives out.csv.
TEST(ResultFiles, ExtensionIsAddedOnlyWhenThePathHasNoPoint)
{
    TempDir dir(true);
    fs::create_directories(dir.path() / "plain");
    fs::create_directories(dir.path() / "with.point");
    FilterDB filter;
    for (const char* folder : {"plain", "with.point"}) {
        TableCursor cursor({"a"}, {{std::string("1")}});
        ConditionDB row;
        row.output_path = folder;
        row.output_file = "out";
        filter.save_result(cursor, row);
    }
    EXPECT_TRUE(fs::exists(dir.path() / "plain/out.csv"));
    EXPECT_TRUE(fs::exists(dir.path() / "with.point/out"));
}

// The dates alternate, so the rows for 20210126 are not next to each other. They still share one
// file, which has a single header line and keeps the order 1, 3.
TEST(ResultFiles, SplitByDateWritesOneFilePerValueInResultOrder)
{
    TempDir dir(true);
    TableCursor cursor({"id", "估值日期"}, {{std::string("1"), std::string("20210126")},
                                            {std::string("2"), std::string("20210127")},
                                            {std::string("3"), std::string("20210126")}});
    FilterDB filter;
    filter.split_by_date = true;
    ConditionDB row;
    row.output_path = dir.str();
    row.output_file = "result.csv";
    filter.save_result(cursor, row);
    EXPECT_EQ(read_all(dir.path() / "result_20210126.csv"), gb("id,估值日期\r\n1,20210126\r\n3,20210126\r\n"));
    EXPECT_EQ(read_all(dir.path() / "result_20210127.csv"), gb("id,估值日期\r\n2,20210127\r\n"));
    // With splitting on, the undivided file is not written in addition.
    EXPECT_FALSE(fs::exists(dir.path() / "result.csv"));
}

TEST(ResultFiles, SplitColumnComesFromTheSettingsAndMustExist)
{
    TempDir dir(true);
    // This has to come before the FilterDB below, because split_field is already set from the
    // settings once the filter is constructed.
    dir.write("config/SYS.INI", "[DATABASE]\nSPLIT_FILE_BY_FIELD = trade_date\n");
    FilterDB filter;
    EXPECT_EQ(filter.split_field, "trade_date");
    filter.split_by_date = true;
    TableCursor cursor({"id", "估值日期"}, {{std::string("1"), std::string("20210126")}});
    ConditionDB row;
    row.output_path = dir.str();
    row.output_file = "result.csv";
    LogCapture logs;
    filter.save_result(cursor, row);
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "结果集中不存在分隔字段：trade_date"));
    // A missing split column is logged without an exception. The single entry left in the
    // directory shows that neither a split file nor an undivided one was created.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // only config/
}

// Saving does not create the folder. The failure is caught and logged as one error with the full
// path, although output_path was relative.
TEST(ResultFiles, MissingFolderIsReportedAndLeavesNothing)
{
    TempDir dir(true);
    TableCursor cursor({"a"}, {{std::string("1")}});
    FilterDB filter;
    ConditionDB row;
    row.output_path = "no_such_folder";
    row.output_file = "out.csv";
    LogCapture logs;
    filter.save_result(cursor, row);
    auto errors = logs.messages(log4cplus::ERROR_LOG_LEVEL);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("保存文件[" + dir.file("no_such_folder/out.csv") + "]异常：Exception: ", 0), 0u)
        << errors[0];
}

TEST(ResultFiles, AServerFailureWhileReadingLeavesNoPartialFile)
{
    TempDir dir(true);
    // Reading fails at index 1, after the first row was delivered, so output may already have
    // begun.
    TableCursor cursor({"a"}, {{std::string("1")}, {std::string("2")}}, 1);
    FilterDB filter;
    ConditionDB row;
    row.output_path = dir.str();
    row.output_file = "out.csv";
    // A failure of the cursor passes through save_result to the caller, whereas a failure to open
    // the output file is only logged.
    EXPECT_THROW(filter.save_result(cursor, row), Error);
    EXPECT_FALSE(fs::exists(dir.path() / "out.csv"));
    // The .part name is checked as well, so unfinished output may not stay behind under either
    // name.
    EXPECT_FALSE(fs::exists(dir.path() / "out.csv.part"));
}

// Three of the fields refuse an empty value, while the parameters are optional. The seven compared
// are these three and param1 to param4. A difference in the last one alone is enough to make two
// records unequal.
TEST(DBRecords, ConditionFieldsAreRequiredAndEqualityCoversAllSeven)
{
    ConditionDB a;
    EXPECT_THROW(a.set("sql_file", Value("")), ValidationError);
    EXPECT_THROW(a.set("output_file", Value("")), ValidationError);
    EXPECT_THROW(a.set("output_path", Value("")), ValidationError);
    EXPECT_NO_THROW(a.set("param1", Value("")));
    ConditionDB b;
    EXPECT_TRUE(a.equals(b));
    b.param4 = "x";
    EXPECT_FALSE(a.equals(b));
}

TEST(DBRecords, TypeTableAndClientClasses)
{
    EXPECT_EQ(db_type_text(DBTypeSQLServer), "SQL Server");
    EXPECT_EQ(db_type_phraseology().front().second, "Oracle");
    EXPECT_EQ(db_type_map(DBTypeMySQL)->class_name(), "DBClientMySQL");
    EXPECT_EQ(db_type_map(DBTypeSQLServer)->class_name(), "DBClientSQLServer");
    // A type number outside the table falls back to the Oracle client instead of giving null.
    EXPECT_EQ(db_type_map(42)->class_name(), "DBClientOracle");
    EXPECT_EQ(DBClientMySQL().state().size(), 4u);
}

TEST(DBClients, OracleWithoutItsClientLibraryFailsWithTheConnectLine)
{
    TempDir dir(true);
    DBClientOracle client;
    client.address = "db.example:1521/orcl";
    client.user = "report";
    client.password = Crypt::encrypt("Secret-1");
    LogCapture logs;
    EXPECT_FALSE(client.connect());
    // The messages are copied here, before test_connect fails as well, so the count of one covers
    // connect alone.
    auto errors = logs.messages(log4cplus::ERROR_LOG_LEVEL);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("连接数据库[db.example:1521/orcl]失败！", 0), 0u) << errors[0];
    // The rest of the message names the Oracle client library that could not be loaded, which
    // tells the user what to install.
    EXPECT_NE(errors[0].find("libclntsh"), std::string::npos);
    EXPECT_FALSE(client.test_connect());
    EXPECT_FALSE(DBClientSQLServer().connect());
    for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("Secret-1"), std::string::npos);
}

// The 300 rows go through d0 to d149 twice, so each value returns only after all the others. For
// example, d77 gets rows 77 and 227 (77 + 150). Appending must work after many other files were
// written to, without a second header or the loss of the first row.
TEST(ResultFiles, ManySplitValuesAndFoldersInTheOutputName)
{
    TempDir dir(true);
    fs::create_directories(dir.path() / "sub");
    std::vector<DBRow> rows;
    for (int i = 0; i < 300; ++i) rows.push_back({std::to_string(i), "d" + std::to_string(i % 150)});
    TableCursor cursor({"id", "估值日期"}, rows);
    FilterDB filter;
    filter.split_by_date = true;
    ConditionDB row;
    row.output_path = dir.str();
    // The folder is part of the file name here, and the value is still added to the last part
    // only: sub/result_d77.csv.
    row.output_file = "sub/result.csv";
    filter.save_result(cursor, row);
    for (int v : {0, 77, 149})
        EXPECT_EQ(read_all(dir.path() / ("sub/result_d" + std::to_string(v) + ".csv")),
                  gb("id,估值日期\r\n" + std::to_string(v) + ",d" + std::to_string(v) + "\r\n" +
                     std::to_string(v + 150) + ",d" + std::to_string(v) + "\r\n"));
    // Exactly 150 entries means one file per value and no leftover temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "sub"), fs::directory_iterator()), 150);
}
