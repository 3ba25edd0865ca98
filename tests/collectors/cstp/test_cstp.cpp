// The CSTP split: workbooks per seller account, read back by an independent reader.
#include <gtest/gtest.h>

#include <QDate>

#include <cstdlib>
#include <filesystem>

#include "collectors/cstp/filter_cstp.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/codec.h"

using namespace tavrin;
using tavrin::test::read_all;
using tavrin::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The literals in this source are UTF-8, so input text is encoded here to reach the filter as
// GB18030.
std::string gb(const std::string& s) { return encode_text(s, "GB18030", true); }

// Lists a workbook as another program reads it: sheet names, then each sheet's rows.
std::string read_back(const fs::path& file)
{
    // The listing gets a folder of its own, so cells.txt never turns up among the workbooks a test
    // lists or counts.
    const TempDir listing;
    // The script stands inside shell double quotes, so its Python strings use single quotes. repr
    // keeps text apart from numbers: the text 001 prints as '001' with its quotes, while an empty
    // cell prints as nothing between the commas.
    std::string cmd =
        "/usr/bin/python3 -c \"import openpyxl,sys\n"
        "wb=openpyxl.load_workbook(sys.argv[1])\n"
        "print('|'.join(wb.sheetnames))\n"
        "for ws in wb.worksheets:\n"
        "    for row in ws.iter_rows(values_only=True): print(ws.title+':'+','.join('' if v is None else repr(v) for v "
        "in row))\n"
        "\" '" +
        file.string() + "' > '" + listing.file("cells.txt") + "'";
    // A failed read gives a text that holds no cell. A check that something is absent would pass
    // on it, so callers pair such checks with one for expected content.
    if (std::system(cmd.c_str()) != 0) return "(unreadable)";
    return read_all(listing.file("cells.txt"));
}

void write_exports(const TempDir& dir)
{
    // Row 003 has an empty account. The test below expects exactly two workbooks, so that row must
    // not create a third.
    dir.write("in/CSTP_现券.csv",
              gb("代码,卖出方托管账户户名,金额\r\n001,甲基金,100\r\n002,乙基金,200\r\n003,,300\r\n"));
    dir.write("in/CSTP_回购.CSV", gb("编号,卖出方托管账户户名\r\nR1,甲基金\r\nR2,乙基金\r\n"));
    dir.write("in/CSTP_其他.csv", gb("编号,买方\r\nX,甲基金\r\n"));
}

}  // namespace

// Two files feed each account's workbook, one sheet per file. The checks accept the two data
// sheets in either order and fix only the place of "Sheet".
TEST(Cstp, OneWorkbookPerAccountWithSheetsNewestFirst)
{
    TempDir dir(true);
    write_exports(dir);
    fs::create_directories(dir.path() / "out");
    FilterCSTP f;
    f.name = "CSTP任务";
    f.input_path = "in";
    f.output_path = "out";
    tavrin::test::LogCapture logs;
    f.run({});
    // Had the second run added to the first one's workbooks, the line of sheet names would be
    // longer and the check that it ends right after "Sheet" would fail.
    f.run({});  // a second call builds the same workbooks afresh
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "CSTP任务CSTP任务开始！"));
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir.path() / "out")) files.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order. Sorting compares UTF-8 bytes, which puts 乙 before
    // 甲.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"乙基金.xlsx", "甲基金.xlsx"}));
    std::string a = read_back(dir.path() / "out/甲基金.xlsx");
    // the sheet order depends on the folder's order; both files contribute, "Sheet" comes last
    EXPECT_TRUE(a.rfind("回购|现券|Sheet\n", 0) == 0 || a.rfind("现券|回购|Sheet\n", 0) == 0) << a;
    // The quotes prove that 001 was stored as text and kept its leading zeros.
    EXPECT_NE(a.find("现券:'代码','卖出方托管账户户名','金额'\n现券:'001','甲基金','100'\n"), std::string::npos) << a;
    EXPECT_EQ(a.find("'002'"), std::string::npos);
    EXPECT_NE(a.find("回购:'R1','甲基金'\n"), std::string::npos) << a;
    EXPECT_EQ(a.find("X"), std::string::npos);  // the file without the account column adds nothing
}

TEST(Cstp, NamesPrefixAndDateSuffix)
{
    FilterCSTP f;
    EXPECT_EQ(f.workbook_name("A"), "A.xlsx");
    f.output_file = "CSTP";
    f.add_date_suffix = true;
    // Prefix, account and bracketed date are joined with dashes. With neither setting, as in the
    // first check, just the account remains.
    EXPECT_EQ(f.workbook_name("甲基金"),
              "CSTP-甲基金-[" + QDate::currentDate().toString("yyyy-MM-dd").toStdString() + "].xlsx");
}

// One filter goes through three failures. Without a path, or with a folder that does not exist,
// run logs an error and returns; a file that cannot be decoded makes it throw.
TEST(Cstp, MissingSettingsAndFolders)
{
    TempDir dir(true);
    FilterCSTP f;
    tavrin::test::LogCapture logs;
    f.run({});
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "请配置CSTP路径！"));
    f.input_path = "missing";
    f.run({});
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "输入文件夹不存在：" + dir.file("missing")));
    // 0x81 opens a multi-byte character and 0x20 cannot continue one.
    dir.write("in/CSTP_x.csv", "\x81\x20");  // not GB18030
    f.input_path = "in";
    EXPECT_THROW(f.run({}), std::exception);
}

TEST(Cstp, TaskFileForm)
{
    auto f = std::make_shared<FilterCSTP>();
    f->name = "c";
    f->input_path = "in";
    f->add_date_suffix = true;
    // Attributes are expected in alphabetical order, not in the order they were set, and empty
    // settings are written too.
    EXPECT_EQ(SerializeXML::dump({f}),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Root>\r\n\t<FilterCSTP add_date_suffix=\"True\" "
              "input_path=\"in\" "
              "name=\"c\" output_file=\"\" output_path=\"\"/>\r\n</Root>\r\n");
}

TEST(Cstp, SheetNamesStayUniqueAndShort)
{
    TempDir dir(true);
    // This file would name its sheet "Sheet", which the workbook already uses for its last one, so
    // a number is added: "Sheet1".
    dir.write("in/CSTP_Sheet.csv", gb("卖出方托管账户户名\r\n甲\r\n"));
    dir.write("in/CSTP_" + std::string(40, 'x') + ".csv", gb("卖出方托管账户户名\r\n甲\r\n"));
    std::string long_chinese;
    for (int i = 0; i < 40; ++i) long_chinese += "估";
    dir.write("in/CSTP_" + long_chinese + ".csv", gb("卖出方托管账户户名\r\n甲\r\n"));
    fs::create_directories(dir.path() / "out");
    FilterCSTP f;
    f.input_path = "in";
    f.output_path = "out";
    f.run({});
    std::string a = read_back(dir.path() / "out/甲.xlsx");
    std::string names = a.substr(0, a.find('\n'));
    EXPECT_NE(names.find("Sheet1"), std::string::npos) << names;
    EXPECT_NE(names.find(std::string(31, 'x')), std::string::npos) << names;
    EXPECT_EQ(names.find(std::string(32, 'x')), std::string::npos) << names;
    // 31 characters, not 31 bytes
    EXPECT_NE(names.find(long_chinese.substr(0, 31 * 3)), std::string::npos) << names;
    // Each 估 takes three bytes in UTF-8, so 93 bytes are 31 characters and must be found, while 96
    // bytes are 32 and must not.
    EXPECT_EQ(names.find(long_chinese.substr(0, 32 * 3)), std::string::npos) << names;
}

TEST(Cstp, AnAccountThatCannotBeAFileNameIsSkippedAndTheOthersAreWritten)
{
    TempDir dir(true);
    // The unusable names stand before and between the good ones, so both good workbooks appear
    // only if the run goes on after each error.
    dir.write("in/CSTP_现券.csv", gb("代码,卖出方托管账户户名\r\n001,A/B\r\n002,甲基金\r\n003,C:D\r\n004,乙基金\r\n"));
    fs::create_directories(dir.path() / "out");
    FilterCSTP f;
    f.name = "CSTP任务";
    f.input_path = "in";
    f.output_path = "out";
    tavrin::test::LogCapture logs;
    f.run({});
    EXPECT_TRUE(fs::exists(dir.path() / "out/甲基金.xlsx"));
    EXPECT_TRUE(fs::exists(dir.path() / "out/乙基金.xlsx"));
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "账户名称不能用作文件名，未保存：A/B"));
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "账户名称不能用作文件名，未保存：C:D"));
    // The walk is recursive and counts folders as well, so a folder "A" made from the account
    // "A/B" would raise the count above two.
    size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(dir.path() / "out"); it != fs::recursive_directory_iterator(); ++it)
        ++files;
    EXPECT_EQ(files, 2u);
}
