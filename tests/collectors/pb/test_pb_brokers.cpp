// The PB conversions of 财通PTrade and 中金IMS: which files each reads, its date rule, its
// records, the output bytes, its backups, and a later input replacing an earlier output.
#include <gtest/gtest.h>

#include <QDate>

#include <filesystem>

#include "collectors/pb/pb_transfer_ims.h"
#include "collectors/pb/pb_transfer_ptrade.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/codec.h"

using namespace tavrin;
using tavrin::test::LogCapture;
using tavrin::test::read_all;
using tavrin::test::TempDir;
namespace fs = std::filesystem;

namespace {

std::string gb(const std::string& utf8) { return encode_text(utf8, "GB18030", true); }
std::string today() { return QDate::currentDate().toString("yyyyMMdd").toStdString(); }

const char* const conf =
    "[PTRADE.FieldMap]\n证券代码 = x\n成交数量 = x\n委托方向 = x\n"
    "[IMS.FieldMap]\n成交编号 = x\n证券代码 = x\n成交方向 = x\n成交状态 = x\n"
    "[IMS.成交方向]\nBUY = 买入\nsell = 卖出\n";

std::shared_ptr<ConditionPB> row(int type, const std::string& filter, const std::string& input_file,
                                 const std::string& output_file)
{
    auto r = std::make_shared<ConditionPB>();
    r->file_type = type;
    if (!filter.empty()) r->set("field_filter", Value(filter));
    r->input_file = input_file;
    r->input_path = "in";
    r->output_file = output_file;
    r->output_path = "out";
    return r;
}

struct Folder {
    TempDir dir{true};
    explicit Folder(bool backups = true)
    {
        dir.write("config/pb_business.conf", conf);
        dir.write("config/SYS.INI", backups ? "[PB]\nBACKUP_PATH = backup\n" : "[GUI]\nconsole = True\n");
        fs::create_directories(dir.path() / "in");
        fs::create_directories(dir.path() / "out");
    }
    size_t backups() const
    {
        size_t n = 0;
        if (fs::exists(dir.path() / "backup"))
            for (const auto& e : fs::directory_iterator(dir.path() / "backup")) n += e.path().extension() == ".zip";
        return n;
    }
    std::string out(const std::string& stem, const std::string& ext = ".csv") const
    {
        return read_all(dir.path() / ("out/" + stem + "[" + today() + "]" + ext));
    }
};

}  // namespace

TEST(PbPTrade, TodaysFilesAreFilteredAndWrittenUnderTheColumnList)
{
    Folder f;
    const std::string d = today();
    f.dir.write("in/Trealdeal_" + d + ".csv",
                gb("证券代码,成交数量,委托方向,市场\r\n600000,100,买入,1\r\n000001,200,卖出,2\r\n\"60,1\",300,买入,1\r\n"));
    f.dir.write("in/Trealdeal_20000101.csv", gb("证券代码\r\n1\r\n"));
    PBTransferPTrade pt;
    LogCapture logs;
    pt.run({row(PBFileTypeTrealdeal, "市场:1", "", "deal.csv")});
    EXPECT_EQ(f.out("deal"), gb("证券代码,成交数量,委托方向\r\n600000,100,买入\r\n\"60,1\",300,买入\r\n"));
    EXPECT_TRUE(logs.contains(log4cplus::DEBUG_LOG_LEVEL, "非当天 [" + d + "] 的文件：Trealdeal_20000101.csv"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "处理文件成功：Trealdeal_" + d + ".csv"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "输出文件：" + f.dir.file("out/deal[" + d + "].csv")));
    EXPECT_EQ(f.backups(), 1u);
}

TEST(PbPTrade, NoRecordsAndUnreadableFilesWriteNothingButAreBackedUp)
{
    Folder f;
    const std::string d = today();
    f.dir.write("in/Trealdeal_a_" + d + ".csv", gb("证券代码,市场\r\n600000,2\r\n"));
    f.dir.write("in/Trealdeal_b_" + d + ".csv", "\xff\xfe\x00 not GB18030 \x81");
    PBTransferPTrade pt;
    LogCapture logs;
    pt.run({row(PBFileTypeTrealdeal, "市场:1", "", "deal.csv")});
    EXPECT_FALSE(fs::exists(f.dir.path() / ("out/deal[" + d + "].csv")));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "文件中未解析出流水:deal"));
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "不支持的格式！"));
    EXPECT_EQ(f.backups(), 2u);

    // a missing field-map section escapes the conversion: an error, no backup
    f.dir.write("config/pb_business.conf", "[Other]\nx = y\n");
    f.dir.write("in/Trealdeal_a_" + d + ".csv", gb("证券代码,市场\r\n600000,1\r\n"));
    fs::remove(f.dir.path() / ("in/Trealdeal_b_" + d + ".csv"));
    LogCapture again;
    pt.run({row(PBFileTypeTrealdeal, "市场:1", "", "deal.csv")});
    EXPECT_TRUE(again.contains(log4cplus::ERROR_LOG_LEVEL, "处理PB文件错误：Trealdeal_a_" + d + ".csv"));
    EXPECT_EQ(f.backups(), 2u);
}

TEST(PbIms, CanceledAndStatelessDealsAreDroppedAndValuesTranslated)
{
    Folder f;
    f.dir.write("in/deal.txt", gb("成交编号|证券代码|成交方向|成交状态|市场\r\n"
                                  "1|600000|buy|FILLED|1\r\n"
                                  "2|600001|SELL|CANCELED|1\r\n"
                                  "3|600002|Sell|FILLED|1\r\n"
                                  "4|600003|BUY||1\r\n"
                                  "5|000001|BUY|FILLED|2\r\n"
                                  "6|600004|HOLD|FILLED|1\r\n"));
    PBTransferIMS ims;
    LogCapture logs;
    ims.run({row(PBFileTypeTrealdeal, "市场:1", "deal.txt", "ims.csv")});
    EXPECT_EQ(f.out("ims"), gb("成交编号,证券代码,成交方向,成交状态\r\n1,600000,买入,FILLED\r\n3,600002,卖出,FILLED\r\n"
                               "6,600004,HOLD,FILLED\r\n"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "开始处理文件：deal.txt"));
    EXPECT_EQ(f.backups(), 1u);
}

TEST(PbIms, ALaterFileReplacesTheOutputWithAWarningAndBadFilesAreReported)
{
    Folder f;
    f.dir.write("in/a.txt", gb("成交编号|证券代码|成交方向|成交状态\r\n1|600000|BUY|FILLED\r\n"));
    f.dir.write("in/b.txt", gb("成交编号|证券代码|成交方向|成交状态\r\n2|600001|SELL|FILLED\r\n"));
    f.dir.write("in/short.txt", gb("成交编号|证券代码|成交方向|成交状态\r\n3|600002\r\n"));
    PBTransferIMS ims;
    LogCapture logs;
    ims.run({row(PBFileTypeTrealdeal, "成交状态:FILLED", "a.txt;b.txt;short.txt;missing.txt", "ims.csv")});
    EXPECT_EQ(f.out("ims"), gb("成交编号,证券代码,成交方向,成交状态\r\n2,600001,卖出,FILLED\r\n"));
    const std::string output = f.dir.file("out/ims[" + today() + "].csv");
    EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL, "输出文件[" + output + "]已由[" + f.dir.file("in/a.txt") +
                                                             "]写过，现由[" + f.dir.file("in/b.txt") + "]的记录替换"));
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "不支持的格式！"));  // the short line
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "处理PB文件错误：missing.txt"));
    EXPECT_EQ(f.backups(), 3u);  // a, b and the unreadable one; never the missing one
}

TEST(PbIms, WithoutABackupFolderNothingIsBackedUpAndAnUnreadableConfigurationStops)
{
    Folder f(false);
    f.dir.write("in/a.txt", gb("成交编号|证券代码|成交方向|成交状态\r\n1|600000|BUY|FILLED\r\n"));
    PBTransferIMS ims;
    ims.run({row(PBFileTypeTrealdeal, "成交状态:FILLED", "a.txt", "ims")});
    EXPECT_EQ(f.out("ims", ""), gb("成交编号,证券代码,成交方向,成交状态\r\n1,600000,买入,FILLED\r\n"));
    EXPECT_FALSE(fs::exists(f.dir.path() / "backup"));

    f.dir.write("config/pb_business.conf", "not a configuration");
    fs::remove(f.dir.path() / ("out/ims[" + today() + "]"));
    ims.run({row(PBFileTypeTrealdeal, "成交状态:FILLED", "a.txt", "ims")});
    EXPECT_FALSE(fs::exists(f.dir.path() / ("out/ims[" + today() + "]")));
}
