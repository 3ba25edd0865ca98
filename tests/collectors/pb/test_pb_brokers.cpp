// The PB conversions of 财通PTrade and 中金IMS: which files each reads, its date rule, its
// records, the output bytes, its backups, and a later input replacing an earlier output.
#include <gtest/gtest.h>

#include <QDate>

#include <filesystem>

#include "collectors/pb/pb_transfer_ims.h"
#include "collectors/pb/pb_transfer_jz.h"
#include "collectors/pb/pb_transfer_ptrade.h"
#include "collectors/pb/pb_transfer_xt.h"
#include "formats/xls_writer.h"
#include "formats/xlsx_writer.h"
#include "support/file_size_limit.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/codec.h"

using namespace tavrin;
using tavrin::test::LogCapture;
using tavrin::test::read_all;
using tavrin::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Test inputs and expected outputs both pass through here, so the comparisons are made on GB18030
// bytes, not on decoded text. The exceptions are the inputs written as raw UTF-8 or as
// deliberately broken bytes.
std::string gb(const std::string& utf8) { return encode_text(utf8, "GB18030", true); }
// The local date as eight digits, the one form used in input file names, in the bracketed suffix
// of outputs and in date columns.
std::string today() { return QDate::currentDate().toString("yyyyMMdd").toStdString(); }

// The keys of a FieldMap are the output titles, in output order. For PTRADE and IMS the values are
// a mere x and the input column of the same title is taken; for XT the value lists candidate input
// titles, the earlier one winning. The keys of IMS.成交方向 match without regard to case: BUY also
// serves buy and Buy, sell also serves SELL.
const char* const conf =
    "[PTRADE.FieldMap]\n证券代码 = x\n成交数量 = x\n委托方向 = x\n"
    "[IMS.FieldMap]\n成交编号 = x\n证券代码 = x\n成交方向 = x\n成交状态 = x\n"
    "[IMS.成交方向]\nBUY = 买入\nsell = 卖出\n"
    "[XT.FieldMap]\n资金账号 = 资金账户,账号\n证券代码 = 代码,证券代码\n成交日期 = 日期\n";

// Builds one configuration row over the in and out folders that Folder creates. What input_file
// may hold differs by broker: empty for PTrade, whole names joined by semicolons for IMS, parts of
// names for XT and JZ.
std::shared_ptr<ConditionPB> row(int type, const std::string& filter, const std::string& input_file,
                                 const std::string& output_file)
{
    auto r = std::make_shared<ConditionPB>();
    r->file_type = type;
    // An empty filter leaves the key unset instead of storing an empty text, so the JZ tests run
    // with no field_filter at all.
    if (!filter.empty()) r->set("field_filter", Value(filter));
    r->input_file = input_file;
    r->input_path = "in";
    r->output_file = output_file;
    r->output_path = "out";
    return r;
}

// The folder tree and configuration one test works in. It has to exist before run is called, since
// the configuration is read from it; a fresh one per test starts the outputs and the backup count
// from nothing.
struct Folder {
    TempDir dir{true};
    // With backups false, SYS.INI is still written but has no PB section, so the case tested is a
    // missing setting, not a missing file.
    explicit Folder(bool backups = true)
    {
        dir.write("config/pb_business.conf", conf);
        dir.write("config/SYS.INI", backups ? "[PB]\nBACKUP_PATH = backup\n" : "[GUI]\nconsole = True\n");
        fs::create_directories(dir.path() / "in");
        fs::create_directories(dir.path() / "out");
    }
    // Counts the zip files in the backup folder. A folder that was never made counts as zero;
    // without the exists check the directory iterator would throw on it.
    size_t backups() const
    {
        size_t n = 0;
        if (fs::exists(dir.path() / "backup"))
            for (const auto& e : fs::directory_iterator(dir.path() / "backup")) n += e.path().extension() == ".zip";
        return n;
    }
    // Reads an output by its configured name, with the date put between stem and extension:
    // deal.csv is found as deal[yyyyMMdd].csv. Pass an empty ext for an output configured without
    // an extension.
    std::string out(const std::string& stem, const std::string& ext = ".csv") const
    {
        return read_all(dir.path() / ("out/" + stem + "[" + today() + "]" + ext));
    }
};

}  // namespace

// The filter column 市场 is not in the field map, so it decides which records pass and then does not
// appear in the output.
TEST(PbPTrade, TodaysFilesAreFilteredAndWrittenUnderTheColumnList)
{
    Folder f;
    const std::string d = today();
    // Three records, of which the second fails the filter with market 2. The third holds a comma
    // in one quoted field and a line end in another, so it must be read as a single record and
    // quoted again when written.
    f.dir.write("in/Trealdeal_" + d + ".csv", gb("证券代码,成交数量,委托方向,市场\r\n600000,100,买入,1\r\n000001,200,"
                                                 "卖出,2\r\n\"60,1\",300,\"买\r\n入\",1\r\n"));
    f.dir.write("in/Trealdeal_20000101.csv", gb("证券代码\r\n1\r\n"));

    PBTransferPTrade pt;
    LogCapture logs;
    // No input file is named: the files are found in the folder by their type and by today's date
    // in the name, which leaves out the second file.
    pt.run({row(PBFileTypeTrealdeal, "市场:1", "", "deal.csv")});
    EXPECT_EQ(f.out("deal"), gb("证券代码,成交数量,委托方向\r\n600000,100,买入\r\n\"60,1\",300,\"买\r\n入\"\r\n"));
    EXPECT_TRUE(logs.contains(log4cplus::DEBUG_LOG_LEVEL, "非当天 [" + d + "] 的文件：Trealdeal_20000101.csv"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "处理文件成功：Trealdeal_" + d + ".csv"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "输出文件：" + f.dir.file("out/deal[" + d + "].csv")));
    // a line end inside a quoted field does not start a record
    EXPECT_TRUE(
        logs.contains(log4cplus::INFO_LOG_LEVEL, "写出文件：" + f.dir.file("out/deal[" + d + "].csv") + "，共2行"));
    // The file of another day is skipped before any conversion, so it adds no backup.
    EXPECT_EQ(f.backups(), 1u);
}

// A quote opens a quoted field only at the field's start. If the one in 6"1 opened one, the 50
// lines after it would be swallowed as part of that field.
TEST(PbPTrade, AQuoteInsideAFieldIsACharacterAndTheNextLinesStayRecords)
{
    Folder f;
    const std::string d = today();
    std::string csv = "证券代码,成交数量,委托方向,市场\r\n6\"1,1,买入,1\r\n";
    for (int i = 0; i < 50; ++i) csv += std::to_string(700 + i) + ",2,卖出,1\r\n";
    f.dir.write("in/Trealdeal_" + d + ".csv", gb(csv));
    PBTransferPTrade pt;
    pt.run({row(PBFileTypeTrealdeal, "市场:1", "", "deal.csv")});
    const std::string out = decode_text(f.out("deal"), "GB18030", true);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 52) << out;  // the header and all 51 records
    // The field comes out quoted with its inner quote doubled. The 17 is a count of UTF-8 bytes: 6
    // for the quoted field, 3 for the comma, digit and comma, 6 for the two characters and 2 for
    // the line end.
    EXPECT_EQ(out.substr(out.find('\n') + 1, 17), "\"6\"\"1\",1,买入\r\n");
}

// A file that was read but gave nothing, or could not be decoded, still counts as dealt with and
// is backed up. An error that escapes the conversion leaves the file without a backup.
TEST(PbPTrade, NoRecordsAndUnreadableFilesWriteNothingButAreBackedUp)
{
    Folder f;
    const std::string d = today();
    f.dir.write("in/Trealdeal_a_" + d + ".csv", gb("证券代码,市场\r\n600000,2\r\n"));
    // No GB18030 character starts with the byte 0xFF, so decoding fails at once.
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
    // This time the record has market 1 and would pass the filter, so only the missing section can
    // keep it from being converted.
    f.dir.write("in/Trealdeal_a_" + d + ".csv", gb("证券代码,市场\r\n600000,1\r\n"));
    // Leaves one input for the second run, so the unchanged backup count speaks for that file
    // alone. fs::remove does not mind if the file is already gone.
    fs::remove(f.dir.path() / ("in/Trealdeal_b_" + d + ".csv"));
    LogCapture again;
    // The same object runs again and meets the changed configuration, which shows that it is read
    // on each run and not kept from the first.
    pt.run({row(PBFileTypeTrealdeal, "市场:1", "", "deal.csv")});
    EXPECT_TRUE(again.contains(log4cplus::ERROR_LOG_LEVEL, "处理PB文件错误：Trealdeal_a_" + d + ".csv"));
    EXPECT_EQ(f.backups(), 2u);
}

TEST(PbIms, CanceledAndStatelessDealsAreDroppedAndValuesTranslated)
{
    Folder f;
    // Of six deals, 1, 3 and 6 remain: 2 is canceled, 4 has an empty status and 5 has market 2.
    // The directions buy and Sell are translated whatever their case, while HOLD has no entry and
    // passes through unchanged.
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

TEST(PbIms, AColumnOfManyDistinctValuesIsTranslatedAlike)
{
    // more distinct values than the translation keeps in its short list: the later ones, a
    // translated one among them, still come out as the section says, the first time and again
    Folder f;
    std::string text = "成交编号|证券代码|成交方向|成交状态|市场\r\n",
                expected = "成交编号,证券代码,成交方向,成交状态\r\n";
    // Fourteen distinct spellings in sixteen rows. SELL is the eleventh, sell the thirteenth and
    // buy the fourteenth, so all three translated values come late; j and SELL then come a second
    // time.
    const char* const sides[] = {"a", "b", "c",    "d", "e",    "f",   "g", "h",
                                 "i", "j", "SELL", "k", "sell", "buy", "j", "SELL"};
    for (int i = 0; i < 16; ++i) {
        const std::string side = sides[i], n = std::to_string(i);
        // The remainder keeps the code at six digits: row 12 gets 600002, not 6000012.
        text += n + "|60000" + std::to_string(i % 10) + "|" + side + "|FILLED|1\r\n";
        const std::string shown = side == "SELL" || side == "sell" ? "卖出" : side == "buy" ? "买入" : side;
        expected += n + ",60000" + std::to_string(i % 10) + "," + shown + ",FILLED\r\n";
    }
    f.dir.write("in/many.txt", gb(text));
    PBTransferIMS().run({row(PBFileTypeTrealdeal, "市场:1", "many.txt", "many.csv")});
    EXPECT_EQ(f.out("many"), gb(expected));
}

// The output must equal what one pass from top to bottom would give, however the pieces are shared
// between the threads.
TEST(PbIms, AFileOfManyPiecesComesOutInOrder)
{
    // larger than two pieces: converted on two threads, each with translations of its own
    Folder f;
    std::string text = "成交编号|证券代码|成交方向|成交状态|市场\r\n",
                expected = "成交编号,证券代码,成交方向,成交状态\r\n";
    const char* const sides[] = {"buy", "SELL", "hold", "Buy"};
    const char* const shown[] = {"买入", "卖出", "hold", "买入"};
    for (int i = 0; i < 60000; ++i) {
        // Every seventh deal is canceled and every third has market 2, so a deal is expected only
        // if its number divides by neither. Number 1 comes out as 1,600001,卖出,FILLED; 3 falls to
        // the filter and 7 to its status.
        const std::string n = std::to_string(i), status = i % 7 == 0 ? "CANCELED" : "FILLED";
        text += n + "|" + std::to_string(600000 + i % 1000) + "|" + sides[i % 4] + "|" + status + "|" +
                (i % 3 ? "1" : "2") + "\r\n";
        if (i % 7 && i % 3)
            expected += n + "," + std::to_string(600000 + i % 1000) + "," + shown[i % 4] + "," + status + "\r\n";
    }
    // The bound is 3 * 2^20 / 2, or 1.5 MiB. Should the generated text ever shrink below it, the
    // test stops here instead of passing without having exercised the split.
    ASSERT_GT(text.size(), size_t(3) << 20 >> 1);
    f.dir.write("in/large.txt", gb(text));
    PBTransferIMS().run({row(PBFileTypeTrealdeal, "市场:1", "large.txt", "large.csv")});
    EXPECT_EQ(f.out("large"), gb(expected));
}

// Four inputs go to one output in the order they are named. Each conversion replaces what the one
// before it wrote, and a file that fails leaves the last good result in place.
TEST(PbIms, ALaterFileReplacesTheOutputWithAWarningAndBadFilesAreReported)
{
    Folder f;
    f.dir.write("in/a.txt", gb("成交编号|证券代码|成交方向|成交状态\r\n1|600000|BUY|FILLED\r\n"));
    f.dir.write("in/b.txt", gb("成交编号|证券代码|成交方向|成交状态\r\n2|600001|SELL|FILLED\r\n"));
    // Two fields under four titles make the whole file unreadable; the record is not padded with
    // empty values.
    f.dir.write("in/short.txt", gb("成交编号|证券代码|成交方向|成交状态\r\n3|600002\r\n"));
    PBTransferIMS ims;
    LogCapture logs;
    ims.run({row(PBFileTypeTrealdeal, "成交状态:FILLED", "a.txt;b.txt;short.txt;missing.txt", "ims.csv")});
    // Only the record of b is there: outputs of separate IMS files are replaced, not joined,
    // unlike the merging in the XT test below.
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
    // The output name has no extension, so the date suffix ends the file name.
    ims.run({row(PBFileTypeTrealdeal, "成交状态:FILLED", "a.txt", "ims")});
    EXPECT_EQ(f.out("ims", ""), gb("成交编号,证券代码,成交方向,成交状态\r\n1,600000,买入,FILLED\r\n"));
    EXPECT_FALSE(fs::exists(f.dir.path() / "backup"));

    f.dir.write("config/pb_business.conf", "not a configuration");
    // The first run's output has to go, or the check below would find it and could not tell that
    // the second run wrote nothing.
    fs::remove(f.dir.path() / ("out/ims[" + today() + "]"));
    ims.run({row(PBFileTypeTrealdeal, "成交状态:FILLED", "a.txt", "ims")});
    EXPECT_FALSE(fs::exists(f.dir.path() / ("out/ims[" + today() + "]")));
}

namespace {
// Makes a text cell. A bare double in the sheets below makes a number cell, and the tests depend
// on the difference.
CellValue t(const char* s) { return CellValue(std::string(s)); }
}  // namespace

// XT gathers the rows that name the same output and writes it once, with records in the order of
// rows and files.
TEST(PbXT, RowsOfOneOutputMergeAndRecordsMapByTheirFirstCandidate)
{
    Folder f;
    // rows 1 and 3 share an output, row 2 has its own
    f.dir.write("in/Trealdeal_a.csv", "\xEF\xBB\xBF账号,代码,市场\r\nA1,600000,1\r\nA2,000001,2\r\n");
    // Both candidates for 资金账号 are present, and 资金账户 stands first in the map, so F1 is taken and X
    // ignored. The file before it has only 账号 and falls back to that. The two also differ in
    // encoding: the first is UTF-8 with a byte order mark, this one GB18030.
    f.dir.write("in/deal_b.csv", gb("资金账户,账号,证券代码,日期,市场\r\nF1,X,600001,20200101,1\r\n"));
    // Number cells turn into text with a decimal part: the account becomes 880012.0 and the market
    // 1.0. That is why the rows reading this workbook filter on 市场:1.0 and not on 市场:1.
    write_xls(f.dir.file("in/cc_c.xls"),
              {{"Sheet1", {{t("资金账户"), t("代码"), t("市场")}, {880012.0, t("600002"), 1.0}}}});
    // Matched by the name part other, then passed over for its suffix; the workbook named after it
    // in the same row is still converted.
    f.dir.write("in/other_d.txt", "x");
    PBTransferXT xt;
    LogCapture logs;
    xt.run({row(PBFileTypeTrealdeal, "市场:1", "deal", "merged.csv"),
            row(PBFileTypeCC, "市场:1.0", "other;cc_c", "own.csv"),
            row(PBFileTypeCC, "市场:1.0", "cc_c", "merged.csv")});
    const std::string d = today();
    // Trealdeal files come with the row's type text as a key; a record without 成交日期 gets today's
    EXPECT_EQ(f.out("merged"), gb("资金账号,证券代码,成交日期\r\nA1,600000," + d +
                                  "\r\nF1,600001,20200101\r\n"
                                  "880012.0,600002," +
                                  d + "\r\n"));
    EXPECT_EQ(f.out("own"), gb("资金账号,证券代码,成交日期\r\n880012.0,600002," + d + "\r\n"));
    EXPECT_TRUE(
        logs.contains(log4cplus::INFO_LOG_LEVEL, "不支持的文件后缀：.txt，文件名：" + f.dir.file("in/other_d.txt")));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "处理文件开始：deal_b.csv"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "输出文件：out/merged.csv"));
    EXPECT_TRUE(
        logs.contains(log4cplus::INFO_LOG_LEVEL, "写出文件：" + f.dir.file("out/merged[" + d + "].csv") + "，共3行"));
    EXPECT_EQ(f.backups(), 0u);  // 讯投 files are never backed up

    LogCapture none;
    // The files are found and read, but no record has market 9. An output without records is not
    // created, not even with its header.
    xt.run({row(PBFileTypeTrealdeal, "市场:9", "deal", "nothing.csv")});
    EXPECT_TRUE(none.contains(log4cplus::INFO_LOG_LEVEL, "[out/nothing.csv]无输出"));
    EXPECT_FALSE(fs::exists(f.dir.path() / ("out/nothing[" + d + "].csv")));
}

TEST(PbXT, WorkbookNumbersAreTheShortestTextThatReadsBack)
{
    // Each case pins one rule: 0.1 + 0.2 needs all 17 digits to read back, a very small or very
    // large value takes an exponent of at least two digits, 5e-324 is the smallest positive
    // double, and a whole number keeps its .0.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-7, "1e-07"},
        {123456789012345680.0, "1.2345678901234568e+17"},
        {5e-324, "5e-324"},
        {1.5, "1.5"},
        {100.0, "100.0"},
    };
    for (const char* ext : {".xls", ".xlsx"}) {
        // A new folder for each format; in a shared one the name part deal_n would match the .xls
        // file again during the .xlsx pass.
        Folder f;
        std::vector<std::vector<CellValue>> rows = {{t("账号"), t("代码"), t("市场")}};
        std::string expected = "资金账号,证券代码,成交日期\r\n";
        for (const auto& [value, text] : cases) {
            // The number stands in the account column, which is copied to the output. The market
            // is a text cell here, so the filter 市场:1 matches it without a decimal part.
            rows.push_back({value, t("600000"), t("1")});
            expected += text + ",600000," + today() + "\r\n";
        }
        const std::string input = std::string("in/deal_n") + ext;
        if (std::string(ext) == ".xls") write_xls(f.dir.file(input), {{"Sheet1", rows}});
        else write_xlsx_values(f.dir.file(input), {{"Sheet1", rows}});
        PBTransferXT().run({row(PBFileTypeTrealdeal, "市场:1", "deal_n", "numbers.csv")});
        EXPECT_EQ(f.out("numbers"), gb(expected)) << ext;
    }
}

TEST(PbXT, AFileOfManyPiecesComesOutInOrderAndOneThatFailsLateYieldsNothing)
{
    // larger than two pieces, some records quoted across line breaks, so that a piece may
    // begin inside a record
    Folder f;
    std::string text = "账号,备注,代码,市场\r\n", expected = "资金账号,证券代码,成交日期\r\n";
    for (int i = 0; i < 50000; ++i) {
        const std::string n = std::to_string(i), code = std::to_string(600000 + i % 1000);
        // Every fifth note is quoted and holds a comma, a bare line feed and a full line end, none
        // of which may split the record. The column is not in the map, so it never reaches the
        // output: record 5 comes out as A5,600005 and today's date.
        const std::string note = i % 5 ? "备注" + n : "\"第一行\n第二行,\r\n" + n + "\"";
        text += "A" + n + "," + note + "," + code + "," + (i % 2 ? "1" : "2") + "\r\n";
        if (i % 2) expected += "A" + n + "," + code + "," + today() + "\r\n";
    }
    ASSERT_GT(text.size(), size_t(3) << 20 >> 1);
    f.dir.write("in/deal_large.csv", gb(text));
    PBTransferXT().run({row(PBFileTypeTrealdeal, "市场:1", "deal_large", "large.csv")});
    EXPECT_EQ(f.out("large"), gb(expected));

    // the same records with one that does not decode near the end: the file is damaged, and
    // its group's output is neither written nor replaced, whatever the pieces had made
    f.dir.write("in/deal_large.csv", gb(text) + "Z,\x81\x20,600000,1\r\n" + gb("A9,x,600009,1\r\n"));
    // This file is sound and its record passes the filter. Taken alone it would give an output, so
    // an untouched earlier output shows that one damaged input stops the whole group.
    f.dir.write("in/deal_small.csv", gb("账号,代码,市场\r\nS1,600001,1\r\n"));
    const std::string output = "out/failed[" + today() + "].csv";
    // Planted under the exact name the run would write, so any replacement or truncation shows up.
    f.dir.write(output, "an earlier good output");
    LogCapture logs;
    PBTransferXT().run({row(PBFileTypeTrealdeal, "市场:1", "deal_large;deal_small", "failed.csv")});
    EXPECT_EQ(read_all(f.dir.path() / output), "an earlier good output");
    // The same text is expected twice: as an error of its own and, in parentheses, as the reason
    // why the group's output was not written.
    const std::string damaged = "文件已损坏：" + f.dir.file("in/deal_large.csv");
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, damaged));
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL,
                              "输入不完整，本次不写出输出文件：" + f.dir.file(output) + "（" + damaged + "）"));

    // an input folder that is not there: the same
    LogCapture gone;
    // The first row alone would succeed. The second shares its output but points at a folder that
    // does not exist; the lambda is there because row always sets the input path to in.
    PBTransferXT().run({row(PBFileTypeTrealdeal, "市场:1", "deal_small", "failed.csv"), [] {
                            auto r = row(PBFileTypeCC, "市场:1", "cc", "failed.csv");
                            r->input_path = "gone";
                            return r;
                        }()});
    EXPECT_EQ(read_all(f.dir.path() / output), "an earlier good output");
    EXPECT_TRUE(gone.contains(log4cplus::ERROR_LOG_LEVEL, "输入文件夹不存在：" + f.dir.file("gone")));
}

// A row holding the titles starts a new block, and records are carried over to the last block's
// titles by name. A title they lack is left empty, and a column the last header does not have is
// dropped.
TEST(PbJZ, TodaysRecordsUnderTheLastHeaderAreWrittenAsTheyStand)
{
    Folder f;
    const double day = std::stod(today());
    const std::string d = today();
    // Two records remain. 600000 loses its 数量 and gets an empty 备注, giving 600000, the date and
    // nothing after the last comma; 000001 already stands under the last header. The heading row
    // above the first titles and the empty row add nothing.
    write_xlsx_values(f.dir.file("in/jz_deal.xlsx"),
                      {{"成交",
                        {{t("金证成交回报")},
                         {t("业务日期"), t("证券代码"), t("数量")},
                         {t(d.c_str()), t("600000"), 100.0},
                         {t("20200101"), t("600001"), 200.0},
                         {day, t("600009"), 1.0},  // a number never equals the date's text
                         {},
                         {t("证券代码"), t("业务日期"), t("备注")},
                         {t("000001"), t(d.c_str()), t("二")}}}});
    // Its titles are valid but no record is of today, which JZ reports as an unrecognized format
    // and a failed file, so it gets no backup.
    write_xls(f.dir.file("in/jz_old.xls"), {{"成交", {{t("业务日期"), t("证券代码")}, {t("20200101"), t("1")}}}});
    PBTransferJZ jz;
    LogCapture logs;
    jz.run({row(PBFileTypeTrealdeal, "", "jz_deal", "jz"), row(PBFileTypeTrealdeal, "", "jz_old", "old.csv")});
    EXPECT_EQ(f.out("jz"), gb("证券代码,业务日期,备注\r\n600000," + d + ",\r\n000001," + d + ",二\r\n"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "处理文件成功：jz_deal.xlsx"));
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "格式未识别[" + f.dir.file("in/jz_old.xls") + "]！"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "处理文件失败：jz_old.xls"));
    EXPECT_EQ(f.backups(), 1u);  // only the converted file

    // a header repeated as it stands: one block after the other, in the order of the sheet
    write_xlsx_values(f.dir.file("in/jz_same.xlsx"), {{"成交",
                                                       {{t("业务日期"), t("证券代码")},
                                                        {t(d.c_str()), t("600000")},
                                                        {t("业务日期"), t("证券代码")},
                                                        {t(d.c_str()), t("600001")}}}});
    jz.run({row(PBFileTypeTrealdeal, "", "jz_same", "same")});
    EXPECT_EQ(f.out("same"), gb("业务日期,证券代码\r\n" + d + ",600000\r\n" + d + ",600001\r\n"));

    // This cannot be opened as a workbook at all, which gives a different message from a readable
    // sheet without usable records.
    f.dir.write("in/jz_bad.xlsx", "not a workbook");
    LogCapture bad;
    jz.run({row(PBFileTypeTrealdeal, "", "jz_bad", "bad.csv")});
    EXPECT_TRUE(bad.contains(log4cplus::ERROR_LOG_LEVEL, "不支持的格式！"));
    EXPECT_TRUE(bad.contains(log4cplus::INFO_LOG_LEVEL, "处理文件失败：jz_bad.xlsx"));
    EXPECT_EQ(f.backups(), 2u);  // the converted files alone
}

TEST(PbJZ, RecordsUnderAHeaderBetweenTwoOfTheLastTitlesComeOutUnderTheLast)
{
    // the titles change and change back: the records of every block, under the last titles
    Folder f;
    const std::string d = today();
    // The middle block has its two columns swapped. Matching by title puts 600001 in the second
    // column; matching by position would write it under 业务日期.
    write_xlsx_values(f.dir.file("in/jz_mid.xlsx"), {{"成交",
                                                      {{t("业务日期"), t("证券代码")},
                                                       {t(d.c_str()), t("600000")},
                                                       {t("证券代码"), t("业务日期")},
                                                       {t("600001"), t(d.c_str())},
                                                       {t("业务日期"), t("证券代码")},
                                                       {t(d.c_str()), t("600002")}}}});
    PBTransferJZ().run({row(PBFileTypeTrealdeal, "", "jz_mid", "mid")});
    EXPECT_EQ(f.out("mid"), gb("业务日期,证券代码\r\n" + d + ",600000\r\n" + d + ",600001\r\n" + d + ",600002\r\n"));
}

TEST(PbJZ, AWriteFailureIsAnErrorOfTheFileNotOfItsFormat)
{
    Folder f;
    const std::string d = today();
    std::vector<std::vector<CellValue>> sheet = {{t("业务日期"), t("证券代码"), t("备注")}};
    // A record takes 57 bytes, so 3000 of them make about 171,000, far beyond the 4096 allowed
    // below, and the failure comes while records are being written.
    for (int i = 0; i < 3000; ++i)  // more output than is held before the first write
        sheet.push_back(
            {t(d.c_str()), CellValue(std::to_string(600000 + i)), t("a remark long enough to fill the output")});
    // The workbook must be written before the limit is set, since it is larger than a few
    // kilobytes would allow for reliably.
    write_xlsx_values(f.dir.file("in/jz_big.xlsx"), {{"成交", sheet}});
    LogCapture logs;
    {
        // Held in a block of its own so that the limit covers the conversion and ends before the
        // checks.
        const test::FileSizeLimit full(4096);  // a full disk
        PBTransferJZ().run({row(PBFileTypeTrealdeal, "", "jz_big", "big")});
    }

    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "处理PB文件错误：jz_big.xlsx"));
    EXPECT_FALSE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "不支持的格式！"));
    // Looks at every entry and not just the expected name, so a partial file under a temporary
    // name would fail the test too.
    for (const auto& e : fs::directory_iterator(f.dir.path() / "out")) ADD_FAILURE() << "left behind: " << e.path();
    EXPECT_EQ(f.backups(), 0u);  // the input stays where it is, not backed up
}
