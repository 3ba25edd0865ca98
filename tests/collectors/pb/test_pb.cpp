// The PB collector for 恒生 exports: configuration dialect, filters, DBF values, conversion.
#include <gtest/gtest.h>

#include <QDate>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "collectors/pb/filter_pb.h"
#include "collectors/pb/pb_transfer_hs.h"
#include "collectors/pb/pb_transfer_ims.h"
#include "collectors/pb/pb_transfer_jz.h"
#include "collectors/pb/pb_transfer_ptrade.h"
#include "collectors/pb/pb_transfer_xt.h"
#include "formats/dbf.h"
#include "support/dbf_writer.h"
#include "support/file_size_limit.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/codec.h"
#include "util/strict_ini.h"

using namespace tavrin;
using tavrin::test::DbfColumn;
using tavrin::test::DbfWriter;
using tavrin::test::LogCapture;
using tavrin::test::read_all;
using tavrin::test::TempDir;

namespace fs = std::filesystem;

namespace {

// Literals in this source are UTF-8, while the DBF text, the ZJ input and the written CSV are
// GB18030, so both fixtures and expected outputs have to pass through here before they are
// compared byte for byte.
std::string gb(const std::string& utf8) { return encode_text(utf8, "GB18030", true); }
// Inputs are chosen by the date in their file names and outputs carry it too, so fixtures compute
// the date at run time; a fixed one would be skipped as not today's.
std::string today() { return QDate::currentDate().toString("yyyyMMdd").toStdString(); }

}  // namespace

// --- configuration dialect --------------------------------------------------------------

TEST(ConfDialect, KeysValuesCommentsAndDefaults)
{
    ConfIni ini = ConfIni::parse(
        "# comment\n; another\n[DEFAULT]\nshared = 1\n[Map]\nCJBH = a:b,c:d\n交易市场 = SCDM,HS.Market\n"
        "pct = 10%%\nshared = own\n[Other]\nx = y\n");
    // Keys come back in lower case, the section's own first in file order, then those taken from
    // [DEFAULT]. "shared" is in both places and is listed once.
    EXPECT_EQ(ini.keys("Map"), (std::vector<std::string>{"cjbh", "交易市场", "pct", "shared"}));
    EXPECT_EQ(ini.keys("Other"), (std::vector<std::string>{"x", "shared"}));
    EXPECT_EQ(ini.get("Map", "CJBH"), "a:b,c:d");  // ":" and "," belong to the value
    // "%%" is the escape for one percent sign, so "10%%" in the file reads as "10%".
    EXPECT_EQ(ini.get("Map", "pct"), "10%");
    EXPECT_EQ(ini.get("Map", "shared"), "own");
    // Key lookup ignores case, unlike section lookup, and falls back to [DEFAULT] when the section
    // lacks the key.
    EXPECT_EQ(ini.get("Other", "SHARED"), "1");
    EXPECT_FALSE(ini.has_section("map"));  // section names are case-sensitive
    // A missing key is an empty result, not an exception, so callers can treat it as optional.
    EXPECT_FALSE(ini.get("Map", "missing"));
}

TEST(ConfDialect, UnreadableFiles)
{
    // In order: a byte order mark, a repeated section, a key repeated once case is ignored (x and
    // X), a line without "=", a key before the first section, and ":" used as the separator.
    for (const char* bad : {"\xEF\xBB\xBF[A]\nx = 1\n", "[A]\nx = 1\n[A]\ny = 2\n", "[A]\nx = 1\nX = 2\n",
                            "[A]\nno separator\n", "x = 1\n[A]\n", "[A]\nk: v\n"})
        EXPECT_THROW(ConfIni::parse(bad), Error) << bad;
    // A lone "%" does not stop the parse. It fails when that value is fetched, so one bad value
    // leaves the rest of the file readable.
    ConfIni ini = ConfIni::parse("[A]\nx = 50%\n");
    EXPECT_THROW(ini.get("A", "x"), Error);
}

// --- condition rows ---------------------------------------------------------------------

TEST(FieldFilterText, Grammar)
{
    // Empty pieces between semicolons are skipped, and a repeated key gathers its values in one
    // entry: two 市场 pieces become one key with {1, 2}.
    auto f = ConditionPB::format_field_filter(";市场:1;;市场:2;");
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, (FieldFilter{{"市场", {"1", "2"}}}));
    // The last colon separates key from value, so a key may contain colons but a value cannot.
    auto g = ConditionPB::format_field_filter("a:b:c");
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (FieldFilter{{"a:b", {"c"}}}));
    // Blanks are kept on both sides. Trimming them would change which column name and which value
    // the filter looks for.
    auto blanks = ConditionPB::format_field_filter(" k : v ");
    ASSERT_TRUE(blanks);
    EXPECT_EQ(*blanks, (FieldFilter{{" k ", {" v "}}}));
    // No colon, separators alone, an empty key, an empty value and empty text all give no filter,
    // where a partial one could match the wrong records.
    for (const char* bad : {"市场1", ";;", ":v", "k:", ""}) EXPECT_FALSE(ConditionPB::format_field_filter(bad)) << bad;

    ConditionPB row;
    row.set("field_filter", Value("市场:1;账号:9;市场:2"));
    // The text is rebuilt from the parsed filter, so values of one key come out side by side even
    // when they were typed apart.
    EXPECT_EQ(row.field_filter_text(), "市场:1;市场:2;账号:9");
}

TEST(FieldFilterText, SetterMessages)
{
    ConditionPB row;
    try {
        row.set("field_filter", Value("市场1"));
        FAIL();
    } catch (const ValidationError& e) {
        // The message quotes the rejected text and explains the grammar, and it is compared whole,
        // including the line break.
        EXPECT_STREQ(e.what(), "格式: Key:Value; 当前值: 市场1\nKey和Value以冒号:分隔，多个键值对以分号;分隔。");
    }
    // These four fields share one message for empty text. input_path has its own, without the
    // exclamation mark, so it is checked separately below.
    for (const char* field : {"field_filter", "input_file", "output_file", "output_path"}) {
        try {
            row.set(field, Value(""));
            FAIL() << field;
        } catch (const ValidationError& e) {
            EXPECT_STREQ(e.what(), "不能为空！") << field;
        }
    }
    try {
        row.set("input_path", Value(""));
        FAIL();
    } catch (const ValidationError& e) {
        EXPECT_STREQ(e.what(), "不能为空");
    }
}

TEST(FieldFilterText, MatchAndEquality)
{
    ConditionPB row;
    std::vector<std::string> names = {"SCDM", "ZJZH", "CJSL"};
    // The record points at the column names and does not own them, so names has to outlive it.
    // Values belong to names by position.
    PBRecord rec{&names, {std::string("1"), std::string("9"), std::string("512")}};
    EXPECT_FALSE(row.match(rec));  // an empty filter matches nothing
    // Values listed for one key are alternatives: the record's SCDM is 1, and the filter accepts 1
    // or 2.
    row.set("field_filter", Value("SCDM:1;SCDM:2;ZJZH:9"));
    EXPECT_TRUE(row.match(rec));
    // Values are compared as text, so "512" and "512.0" differ although the numbers are equal.
    row.set("field_filter", Value("CJSL:512.0"));
    EXPECT_FALSE(row.match(rec));
    // A filter on a column the record lacks is a mismatch, not an error.
    row.set("field_filter", Value("MISSING:1"));
    EXPECT_FALSE(row.match(rec));

    ConditionPB a, b;
    a.set("field_filter", Value("k:1;k:2"));
    // Set directly, without the text parser: equality looks at the parsed keys and values, not at
    // how the filter was typed.
    b.field_filter = {{"k", {"1", "2"}}};
    EXPECT_TRUE(a.equals(b));
    b.output_file = "x";
    EXPECT_FALSE(a.equals(b));
}

TEST(PBRecords, TypesAndTheTaskFile)
{
    EXPECT_EQ(broker_type_text(BrokerTypePT), "财通PTrade");
    EXPECT_EQ(pb_file_type_text(PBFileTypeZJ), "ZJ");
    // This type has no field map section, which is reported as empty text.
    EXPECT_EQ(field_section_map(PBFileTypeTentrusts), "");
    EXPECT_EQ(broker_type_map(BrokerTypeIMS)->class_name(), "PBTransferIMS");
    // Records are created from their class name, so a class that make_record does not know could
    // not be rebuilt from a task file.
    for (const char* cls : {"PBTransfer", "PBTransferHS", "PBTransferXT", "PBTransferJZ", "PBTransferPTrade",
                            "PBTransferIMS", "FilterPB", "ConditionPB"})
        EXPECT_TRUE(make_record(cls)) << cls;

    auto filter = std::make_shared<FilterPB>();
    filter->name = "恒生";
    filter->client = broker_type_map(BrokerTypeJZ);
    auto row = std::make_shared<ConditionPB>();
    row->set("field_filter", Value("SCDM:1"));
    row->input_file = "Trealdeal";
    row->input_path = "in";
    row->output_file = "deal.csv";
    row->output_path = "out";
    filter->filter_conditions = {row};
    std::string bytes = SerializeXML::dump({filter});
    // The client is nested as its own element, and its "field" attribute tells the loader which
    // member of the filter it fills.
    EXPECT_NE(bytes.find("<PBTransferJZ broker_type=\"2\" field=\"client\"/>"), std::string::npos) << bytes;
    // Attributes are expected in alphabetical order, and file_type is written although it was not
    // set here, so defaults are stored too.
    EXPECT_NE(
        bytes.find("<ConditionPB field_filter=\"SCDM:1\" file_type=\"0\" input_file=\"Trealdeal\" input_path=\"in\" "
                   "output_file=\"deal.csv\" output_path=\"out\"/>"),
        std::string::npos)
        << bytes;
    // Dumping what was loaded must give the same bytes. This catches a field that is written but
    // not read back, without comparing members one by one.
    auto back = SerializeXML::load(bytes);
    EXPECT_EQ(SerializeXML::dump({back->front().as<RecordPtr>()}), bytes);
}

TEST(PBOutput, DatedNames)
{
    // The date goes before the extension, or at the end when the name has none, as in the next
    // check.
    EXPECT_EQ(dated_output_path("D:/out", "deal.csv", "20210127"), "D:/out/deal[20210127].csv");
    EXPECT_EQ(dated_output_path("out", "deal", "20210127"), "out/deal[20210127]");
}

// --- DBF values -------------------------------------------------------------------------

TEST(DbfValues, Conventions)
{
    TempDir dir;
    DbfWriter w({{"NAME", 'C', 10}, {"QTY", 'N', 10, 2}, {"CNT", 'N', 6}, {"DAY", 'D', 8}, {"OK", 'L', 1}});
    w.add({gb("估值"), "100.00", "512", "20210127", "T"});
    // The length is given because the literal contains NUL bytes and would otherwise end at "ab".
    // The reader has to drop this padding.
    w.add({std::string("ab\0\0", 4), "", "-3", "        ", "F"});
    w.add({"gone", "1", "1", "20210101", "T"}, true);  // deleted
    w.add({"x", "0.10", "0", "20211231", "?"});
    std::string path = (dir.path() / "t.dbf").string();
    w.save(path);
    DbfTable t = DbfTable::open(path);
    ASSERT_EQ(t.fields().size(), 5u);
    EXPECT_EQ(t.fields()[0].name, "NAME");
    // The count includes the deleted record, so a loop over the table must run to 4 and check what
    // read returns for each index.
    EXPECT_EQ(t.record_count(), 4u);
    DbfRecord r;
    ASSERT_TRUE(t.read(0, r));
    // Values become text in fixed forms: 100.00 loses its second zero, the date gets dashes and T
    // becomes "True". Filters compare text, so a change of form changes what matches.
    EXPECT_EQ(r, (DbfRecord{std::string("估值"), std::string("100.0"), std::string("512"), std::string("2021-01-27"),
                            std::string("True")}));
    ASSERT_TRUE(t.read(1, r));
    // An empty number and a blank date are nullopt, not empty text or zero.
    EXPECT_EQ(r, (DbfRecord{std::string("ab"), std::nullopt, std::string("-3"), std::nullopt, std::string("False")}));
    // For a deleted record, read returns false and does not throw. Indexes are not shifted: the
    // record after it is still number 3.
    EXPECT_FALSE(t.read(2, r));
    ASSERT_TRUE(t.read(3, r));
    EXPECT_EQ(r[1], std::string("0.1"));
    // "?" is how dBASE marks a logical field that was not filled in, so it is neither True nor
    // False.
    EXPECT_EQ(r[4], std::nullopt);
}

TEST(DbfValues, EmptyAndOverflowingValuesAsDBaseWritersStoreThemAndLongWholeNumbers)
{
    // the bytes as dBASE-family writers store them: '*' for a number that is empty or does
    // not fit, zeros for an empty date
    struct Case {
        char type;
        int width;
        std::string stored;
        // nullopt means the field has no value, which has to stay distinct from a real zero.
        std::optional<std::string> value;
    } cases[] = {
        {'N', 10, "**********", std::nullopt},
        {'N', 10, "     *****", std::nullopt},
        {'N', 10, "          ", std::nullopt},
        {'N', 20, "1234567890123456789", "1234567890123456789"},
        {'N', 24, "-98765432109876543210", "-98765432109876543210"},
        {'N', 20, "00000000000000000042", "42"},
        {'N', 12, "100.00", "100.0"},
        {'D', 8, "00000000", std::nullopt},
        {'D', 8, "        ", std::nullopt},
        {'D', 8, "20210127", "2021-01-27"},
    };
    TempDir dir;
    // Each case gets a table of one column and one record. The whole numbers are long on purpose:
    // 1234567890123456789 is beyond what a double holds exactly, and -98765432109876543210 does
    // not fit a 64-bit integer. Passing through either type would alter digits.
    for (const auto& c : cases) {
        DbfWriter w({{"V", c.type, c.width}});
        w.add({c.stored});
        const std::string path = dir.file("v.dbf");
        w.save(path);
        DbfRecord r;
        ASSERT_TRUE(DbfTable::open(path).read(0, r)) << c.stored;
        EXPECT_EQ(r[0], c.value) << c.stored;
    }
}

TEST(DbfValues, TablesShorterThanTheirHeaderAreRefusedWithBothCounts)
{
    TempDir dir;
    DbfWriter w({{"A", 'C', 4}});
    for (const char* v : {"r1", "r2", "r3"}) w.add({v});
    struct Case {
        const char* name;
        // The record count to put in the header; -1 keeps the true count of 3.
        int claimed;
        // Bytes taken off the end. A record is 5 bytes here, a deletion flag and 4 characters, so
        // cutting 3 removes the end mark and 2 bytes of the third record, leaving 2 complete ones.
        int cut_bytes;
        const char* counts;
    } cases[] = {
        {"lies.dbf", 1000, 0, "文件头记录数1000，文件中完整记录数3"},  // still being written
        {"cut.dbf", -1, 3, "文件头记录数3，文件中完整记录数2"},  // end mark and part of the last record gone
    };
    for (const auto& c : cases) {
        std::string path = (dir.path() / c.name).string();
        w.save(path, c.claimed, c.cut_bytes);
        try {
            // The refusal comes on opening, before a record is read, so a caller cannot convert
            // the first part of a table that is still growing.
            DbfTable::open(path);
            ADD_FAILURE() << c.name << " was read";
        } catch (const IncompleteInput& e) {
            // The separate exception type lets callers tell an unfinished table from a file that
            // is no table.
            EXPECT_EQ(std::string(e.what()), "DBF文件不完整：" + path + "，" + c.counts);
        }
    }
    std::string whole = (dir.path() / "whole.dbf").string();
    w.save(whole);
    EXPECT_EQ(DbfTable::open(whole).record_count(), 3u);

    // This text is longer than the 32-byte dBASE header, so its size alone does not give it away;
    // the content has to be checked.
    dir.write("text.dbf", "this is not a dBASE table at all, just some text that goes on for a while.....");
    EXPECT_THROW(DbfTable::open((dir.path() / "text.dbf").string()), Error);
    dir.write("empty.dbf", "");
    EXPECT_THROW(DbfTable::open((dir.path() / "empty.dbf").string()), Error);
    DbfWriter bad({{"A", 'C', 4}});
    // 0x81 opens a multi-byte GB18030 character and 0x20 cannot follow it, so decoding must fail
    // and not put a substitute character in the output.
    bad.add({std::string("\x81\x20", 2)});  // not GB18030
    std::string bad_path = (dir.path() / "bad.dbf").string();
    bad.save(bad_path);
    DbfRecord r;
    EXPECT_THROW(DbfTable::open(bad_path).read(0, r), Error);
}

// --- 恒生 conversion ---------------------------------------------------------------------

namespace {

// A source is a column, optionally followed by a comma and a section that translates its value.
// Columns joined by ":" form one lookup key: SCDM 1 with WTLB B looks up "1:B", finds 1:b and
// gives 买入, while "1:S" falls to 1:* and gives 其他. Deals use HS.FieldMap, holdings the .CC section
// and cash files the .ZJ one.
const char* const conf_text =
    "[HS.FieldMap]\nCJBH = CJBH\n证券代码 = ZQDM\n市场 = SCDM,HS.Market\n业务 = SCDM:WTLB,HS.Business\n数量 = CJSL\n"
    "[HS.FieldMap.CC]\n证券代码 = ZQDM\n持仓 = CCSL\n"
    "[HS.FieldMap.ZJ]\n证券代码 = ZQDM\n业务名称 = YWMC\n成交数量 = CJSL\n成交金额 = CJJE\n"
    "[HS.Market]\n1 = 上交所\n"
    "[HS.Business]\n1:b = 买入\n1:* = 其他\n";

std::vector<DbfColumn> deal_columns()
{
    return {{"CJBH", 'C', 6}, {"ZQDM", 'C', 6}, {"SCDM", 'C', 1}, {"WTLB", 'C', 1}, {"CJSL", 'N', 8}};
}

std::shared_ptr<ConditionPB> pb_row(int type, const std::string& filter, const std::string& input_file,
                                    const std::string& output_file)
{
    auto r = std::make_shared<ConditionPB>();
    r->file_type = type;
    // The filter goes through the setter so that its text is parsed. The plain members are
    // assigned directly and skip the setters' checks for empty text.
    r->set("field_filter", Value(filter));
    r->input_file = input_file;
    r->input_path = "in";
    r->output_file = output_file;
    r->output_path = "out";
    return r;
}

}  // namespace

TEST(PbHS, TrealdealDeduplicatesByDealNumberAndZjAddsCashLines)
{
    // The rows name "in" and "out" as relative paths, so the temporary folder has to be the
    // working directory while the collector runs.
    TempDir dir(true);
    dir.write("config/pb_business.conf", conf_text);
    dir.write("config/SYS.INI", "[PB]\nBACKUP_PATH = backup\n");
    fs::create_directories(dir.path() / "out");
    const std::string d = today();
    DbfWriter deals(deal_columns());
    deals.add({"7", "600000", "1", "B", "100"});
    deals.add({"8", "600001", "1", "S", "200"});
    deals.add({"9", "000001", "2", "B", "300"});  // filtered out
    deals.add({"10", "600002", "1", "X", "400"});
    deals.add({"7", "600000", "1", "B", "150"});  // replaces deal 7 at its place
    fs::create_directories(dir.path() / "in");
    deals.save(dir.file("in/Trealdeal_" + d + ".dbf"));
    deals.save(dir.file("in/Trealdeal_20000101.dbf"));  // not today's: never read
    // Two cash lines with both amounts in each. The amounts differ in spelling on purpose: "0"
    // gives no output line, while "0.00" does.
    dir.write("in/ZJ_" + d + ".csv", gb("日期,入金,出金\r\n" + d + ",0,500\r\n" + d + ",1000,0.00\r\n"));

    PBTransferHS hs;
    LogCapture logs;
    // Both rows name the same output file and so form one group. The ZJ row stands first, so its
    // field map supplies the header.
    hs.run({pb_row(PBFileTypeZJ, "日期:" + d, "ZJ_", "deal.csv"),
            pb_row(PBFileTypeTrealdeal, "SCDM:1", "Trealdeal", "deal.csv")});

    // Four deals pass the filter and two share number 7, which leaves three lines. Of the four
    // header columns the deals' own map knows just 证券代码, so the others stay empty. With three cash
    // lines this makes the 6 records of the log message below.
    EXPECT_EQ(read_all(dir.path() / ("out/deal[" + d + "].csv")), gb("证券代码,业务名称,成交数量,成交金额\r\n"
                                                                     "CNY,资金取出,500,500\r\n"
                                                                     "CNY,资金存入,1000,1000\r\n"
                                                                     "CNY,资金取出,0.00,0.00\r\n"
                                                                     "600000,,,\r\n600001,,,\r\n600002,,,\r\n"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "输出文件：out/deal.csv"));
    // the file under the name it was written with, and its records without the header
    EXPECT_TRUE(
        logs.contains(log4cplus::INFO_LOG_LEVEL, "写出文件：" + dir.file("out/deal[" + d + "].csv") + "，共6行"));
    EXPECT_TRUE(logs.contains(log4cplus::DEBUG_LOG_LEVEL, "非当天[" + d + "]pb文件：Trealdeal_20000101.dbf"));
    size_t zips = 0;
    for (const auto& e : fs::directory_iterator(dir.path() / "backup")) zips += e.path().extension() == ".zip";
    // One archive for each file that was read, the table and the cash file; the table of another
    // date is not backed up.
    EXPECT_EQ(zips, 2u);
}

// Tables of more records than a piece: the pieces read and written side by side give the
// output, and the first error, of a reading in order.
TEST(PbHS, ALargeTrealdealConvertsInPiecesAsInOneReadingInOrder)
{
    TempDir dir(true);
    dir.write("config/pb_business.conf", conf_text);
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "in");
    const std::string d = today();
    const long records = 300000;
    // deal numbers come again after 250,000 records: the later record replaces the earlier one
    // in its place, across pieces; every seventh record is of another market and filtered out
    auto deal_of = [](long i) { return std::to_string(i % 250000); };
    auto market_of = [](long i) { return i % 7 == 0 ? "2" : "1"; };
    DbfWriter deals(deal_columns());
    // The quantity is the record's index, so the output shows which record of a deal survived. The
    // security code cannot show it: records 1 and 250001 both carry 600001.
    for (long i = 0; i < records; ++i)
        deals.add({deal_of(i), std::to_string(600000 + i % 1000), market_of(i), "S", std::to_string(i)});
    deals.save(dir.file("in/Trealdeal_" + d + ".dbf"));

    std::vector<std::string> order;  // deal numbers by their first accepted record
    std::map<std::string, long> last;
    for (long i = 0; i < records; ++i) {
        if (std::string(market_of(i)) != "1") continue;
        // emplace succeeds just for the first accepted record of a deal, which fixes its place;
        // later ones change the content. Deal 1 keeps its early place but ends with quantity
        // 250001. Deal 0 is first filtered out and enters at record 250000. Deal 5 keeps quantity
        // 5 because record 250005 is filtered out.
        if (last.emplace(deal_of(i), i).second) order.push_back(deal_of(i));
        else last[deal_of(i)] = i;
    }
    std::string expected = "cjbh,证券代码,市场,业务,数量\r\n";  // the header as the section names it
    for (const auto& deal : order)
        expected += deal + "," + std::to_string(600000 + last[deal] % 1000) + ",上交所,其他," +
                    std::to_string(last[deal]) + "\r\n";
    PBTransferHS hs;
    hs.run({pb_row(PBFileTypeTrealdeal, "SCDM:1", "Trealdeal", "deal.csv")});
    EXPECT_TRUE(read_all(dir.path() / ("out/deal[" + d + "].csv")) == gb(expected));  // not printed: 48 MB

    // two bad quantities among the records written, in the pieces of both threads: the first is
    // the one reported, and the table's output is withheld
    fs::remove(dir.path() / ("out/deal[" + d + "].csv"));
    DbfWriter bad(deal_columns());
    // Deal numbers are unique and the records all pass the filter, so both bad quantities are
    // certain to reach the conversion.
    for (long i = 0; i < 200000; ++i)
        bad.add({std::to_string(i), "600000", "1", "S", i == 70000 ? "abc1" : i == 140000 ? "abc2" : "1"});
    bad.save(dir.file("in/Trealdeal_" + d + ".dbf"));
    LogCapture logs;
    hs.run({pb_row(PBFileTypeTrealdeal, "SCDM:1", "Trealdeal", "deal.csv")});
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "不支持的格式！"));
    // Searches the messages of all levels for a part of the text, since the full message around
    // the bad value is not fixed here.
    auto logged = [&](const std::string& part) {
        const auto all = logs.records();
        return std::any_of(all.begin(), all.end(),
                           [&](const auto& r) { return r.message.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(logged("数值无效：abc1"));
    // The later error must stay out of the log even if its piece was finished first, so that the
    // report does not depend on thread timing.
    EXPECT_FALSE(logged("abc2"));
    EXPECT_FALSE(fs::exists(dir.path() / ("out/deal[" + d + "].csv")));
}

TEST(PbHS, FieldMapFormsAndHeaderFromTheFirstRow)
{
    TempDir dir(true);
    dir.write("config/pb_business.conf", conf_text);
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "in");
    const std::string d = today();
    DbfWriter deals(deal_columns());
    deals.add({"7", "600000", "1", "B", "100"});
    deals.add({"8", "600001", "1", "S", "200"});
    deals.add({"7", "600000", "1", "B", "150"});
    deals.add({"9", "000001", "2", "B", "300"});
    deals.save(dir.file("in/Trealdeal_" + d + ".dbf"));
    PBTransferHS hs;
    LogCapture logs;
    hs.run({pb_row(PBFileTypeTrealdeal, "SCDM:1;SCDM:2", "", "deal.csv")});
    // Deal 7 keeps the first place with its later quantity, 150. For deal 9 neither section has an
    // entry, so the raw value passes through: market "2", and the joined key "2:B" for the
    // business.
    EXPECT_EQ(read_all(dir.path() / ("out/deal[" + d + "].csv")), gb("cjbh,证券代码,市场,业务,数量\r\n"
                                                                     "7,600000,上交所,买入,150\r\n"
                                                                     "8,600001,上交所,其他,200\r\n"
                                                                     "9,000001,2,2:B,300\r\n"));
}

TEST(PbHS, RowsOfTwoKindsInOneGroupEachPutTheirOwnColumnsUnderTheHeader)
{
    TempDir dir(true);
    dir.write("config/pb_business.conf", conf_text);
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "in");
    const std::string d = today();
    DbfWriter deals(deal_columns());
    deals.add({"7", "600000", "1", "B", "100"});
    deals.save(dir.file("in/Trealdeal_" + d + ".dbf"));
    // ZQDM is the first column here but the second in the deals table, so positions taken from the
    // deals would put values in the wrong place.
    DbfWriter holdings({{"ZQDM", 'C', 6}, {"CCSL", 'N', 8}});
    holdings.add({"600009", "900"});
    holdings.save(dir.file("in/CC_" + d + ".dbf"));
    // the holdings' field map is made after the deals' one is gone: its columns, not the
    // deals', decide where its values go
    PBTransferHS().run(
        {pb_row(PBFileTypeTrealdeal, "SCDM:1", "", "mix.csv"), pb_row(PBFileTypeCC, "ZQDM:600009", "", "mix.csv")});
    // The deals row stands first and sets the header. The holding's code goes under 证券代码, the
    // second column, and its 持仓 value is dropped because the header has no such column.
    EXPECT_EQ(read_all(dir.path() / ("out/mix[" + d + "].csv")), gb("cjbh,证券代码,市场,业务,数量\r\n"
                                                                    "7,600000,上交所,买入,100\r\n"
                                                                    ",600009,,,\r\n"));
}

TEST(PbHS, GroupWithoutMatchesStillWritesTheHeader)
{
    TempDir dir(true);
    dir.write("config/pb_business.conf", conf_text);
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "in");
    PBTransferHS hs;
    hs.run({pb_row(PBFileTypeCC, "ZJZH:1", "", "hold.csv")});
    // The header comes from the configuration alone. An empty input folder is a normal result,
    // unlike a missing one, which withholds the output.
    EXPECT_EQ(read_all(dir.path() / ("out/hold[" + today() + "].csv")), gb("证券代码,持仓\r\n"));
}

TEST(PbHS, ConfigurationProblemsAndBadFiles)
{
    {
        TempDir dir(true);
        LogCapture logs;
        PBTransferHS().run({pb_row(PBFileTypeCC, "A:1", "", "hold.csv")});
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "PB文件 [config/pb_business.conf] 不存在."));
    }
    {
        TempDir dir(true);
        dir.write("config/pb_business.conf", "[A]\nx = 1\n[A]\n");
        LogCapture logs;
        PBTransferHS().run({pb_row(PBFileTypeCC, "A:1", "", "hold.csv")});
        auto errors = logs.messages(log4cplus::ERROR_LOG_LEVEL);
        // One error and no more: the run ends at the unreadable configuration and does not go on
        // to the input files.
        ASSERT_EQ(errors.size(), 1u);
        // rfind from position 0 tests for a prefix; the cause that follows it is left open.
        EXPECT_EQ(errors[0].rfind("读取PB业务配置文件[config/pb_business.conf]失败！", 0), 0u);
    }
    {
        // a file that is not a table: "不支持的格式！", and it is still backed up
        TempDir dir(true);
        dir.write("config/pb_business.conf", conf_text);
        dir.write("config/SYS.INI", "[PB]\nBACKUP_PATH = backup\n");
        dir.write("in/CC_" + today() + ".dbf", "not a table");
        fs::create_directories(dir.path() / "out");
        LogCapture logs;
        PBTransferHS().run({pb_row(PBFileTypeCC, "A:1", "", "hold.csv")});
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "不支持的格式！"));
        EXPECT_TRUE(fs::exists(dir.path() / "backup"));
    }
    {
        // a malformed source entry: the file fails and is not backed up
        TempDir dir(true);
        // A source takes at most a column part and one section, so a third part makes the entry
        // malformed.
        dir.write("config/pb_business.conf", "[HS.FieldMap.CC]\n证券代码 = A,B,C\n");
        dir.write("config/SYS.INI", "[PB]\nBACKUP_PATH = backup\n");
        fs::create_directories(dir.path() / "in");
        fs::create_directories(dir.path() / "out");
        DbfWriter cc({{"A", 'C', 2}});
        cc.add({"1"});
        cc.save(dir.file("in/CC_" + today() + ".dbf"));
        LogCapture logs;
        PBTransferHS().run({pb_row(PBFileTypeCC, "A:1", "", "hold.csv")});
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "处理PB文件错误：CC_" + today() + ".dbf"));
        EXPECT_FALSE(fs::exists(dir.path() / "backup"));
    }
}

TEST(PbHS, BackupsWithinOneSecondDoNotOverwrite)
{
    TempDir dir(true);
    dir.write("in/Trealdeal_20210127.dbf", "data");
    PBTransferHS hs;
    // Set by hand because run is not called here. backup_file does not look into the file, so
    // plain text will do as its content.
    hs.backup_path = "backup";
    hs.backup_file(dir.file("in"), "Trealdeal_20210127.dbf");
    // Called again at once, so a name that went down to the second would usually be the same and
    // the second archive would replace the first.
    hs.backup_file(dir.file("in"), "Trealdeal_20210127.dbf");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path() / "backup")) names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 2u);
    for (const auto& n : names) EXPECT_EQ(n.rfind("Trealdeal_20210127_", 0), 0u) << n;
    EXPECT_TRUE(fs::exists(dir.path() / "in/Trealdeal_20210127.dbf"));  // the input stays
}

namespace {

// A working folder with the business configuration, a backup folder and one CC table of today.
struct CcFolder {
    TempDir dir{true};
    std::string input = "CC_" + today() + ".dbf";
    explicit CcFolder(const std::string& sys_ini = "[PB]\nBACKUP_PATH = backup\n", int rows = 3)
    {
        dir.write("config/pb_business.conf", conf_text);
        dir.write("config/SYS.INI", sys_ini);
        fs::create_directories(dir.path() / "in");
        fs::create_directories(dir.path() / "out");
        // The rows share one security code, so the filter ZQDM:600000 used by these tests takes
        // the whole table.
        for (int i = 0; i < rows; ++i) table.add({"600000", std::to_string(i)});
        table.save(dir.file("in/" + input));
    }
    size_t backups() const
    {
        size_t n = 0;
        std::error_code ec;
        // The error code form is used because the folder may not exist. Opening it then sets ec,
        // the loop does not start and the count is 0.
        for (fs::directory_iterator it(dir.path() / "backup", ec), end; !ec && it != end; it.increment(ec)) ++n;
        return n;
    }
    // Declared last, yet ready in the constructor body, since members are initialised before it
    // runs. It stays a member so that tests can add records or save it again.
    DbfWriter table{{{"ZQDM", 'C', 6}, {"CCSL", 'N', 8}}};
};

}  // namespace

TEST(PbHS, ATableStillBeingWrittenIsNeitherConvertedNorBackedUp)
{
    CcFolder f;
    // Saves over the good table: the header now claims 10 records while the file holds 3.
    f.table.save(f.dir.file("in/" + f.input), 10);  // the header counts records the file does not hold yet
    LogCapture logs;
    PBTransferHS().run({pb_row(PBFileTypeCC, "ZQDM:600000", "", "hold.csv")});
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "处理PB文件错误：" + f.input));
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL,
                              "DBF文件不完整：" + f.dir.file("in/" + f.input) + "，文件头记录数10，文件中完整记录数3"));
    // The file is a valid kind of input that is not finished, so it must not be reported as an
    // unsupported format.
    EXPECT_FALSE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "不支持的格式！"));
    EXPECT_EQ(f.backups(), 0u);
    EXPECT_FALSE(fs::exists(f.dir.path() / ("out/hold[" + today() + "].csv")));  // no output that looks complete
}

TEST(PbHS, AMissingOrDamagedInputWithholdsItsGroupsOutputAndReplacesNothing)
{
    const std::string output = "out/hold[" + today() + "].csv";
    struct Case {
        const char* what;
        // Runs on a folder that is ready for a good conversion, so the case's own change is the
        // one thing wrong.
        std::function<void(CcFolder&)> spoil;
        std::string error;  // the line naming what is wrong; "{dir}" stands for the folder
        bool withheld;
    };
    const std::string table = "CC_" + today() + ".dbf";
    std::vector<Case> cases = {
        {"folder gone", [](CcFolder& f) { fs::remove_all(f.dir.path() / "in"); }, "输入文件夹不存在：{dir}/in", true},
        {"text that does not decode",
         [](CcFolder& f) {
             // Three good records come before the bad one. They must not be written either, as the
             // output would look complete.
             f.table.add({std::string("\x81\x20", 2), "1"});
             f.table.save(f.dir.file("in/" + f.input));
         },
         "文件已损坏：{dir}/in/" + table, true},
        {"not a table, by content", [](CcFolder& f) { f.dir.write("in/" + f.input, "not a table"); },
         "文件已损坏：{dir}/in/" + table, true},
        // a file of another kind that the key matches keeps its treatment: it yields nothing
        {"not a table, by name",
         [](CcFolder& f) {
             // The good table has to go, or it would still be found and converted beside the text
             // file.
             fs::remove(f.dir.path() / "in" / f.input);
             f.dir.write("in/CC_" + today() + ".txt", "some notes");
         },
         "不支持的格式！", false},
    };
    for (const auto& c : cases) {
        CcFolder f;
        // Marks the output beforehand: if this text is still there after the run, nothing replaced
        // the file.
        f.dir.write(output, "an earlier good output");
        c.spoil(f);
        std::string error = c.error;
        // The folder's path is known once f exists, so the placeholder is filled in here; 5 is the
        // length of "{dir}".
        if (size_t at = error.find("{dir}"); at != std::string::npos) error.replace(at, 5, f.dir.str());
        LogCapture logs;
        PBTransferHS().run({pb_row(PBFileTypeCC, "ZQDM:600000", "", "hold.csv")});
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, error)) << c.what;
        if (c.withheld) {
            EXPECT_EQ(read_all(f.dir.path() / output), "an earlier good output") << c.what;
            EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL,
                                      "输入不完整，本次不写出输出文件：" + f.dir.file(output) + "（" + error + "）"))
                << c.what;
            // The success line must be missing too, or the log would announce an output that was
            // withheld.
            EXPECT_FALSE(logs.contains(log4cplus::INFO_LOG_LEVEL, "输出文件：out/hold.csv")) << c.what;
        } else {
            // Here the earlier output is replaced by a bare header, as for a group without
            // matches.
            EXPECT_EQ(read_all(f.dir.path() / output), gb("证券代码,持仓\r\n")) << c.what;
        }
    }
}

TEST(PbHS, AWriteFailureLeavesNoOutputAndIsAnErrorWithItsCause)
{
    // 6000 lines of at least 10 bytes make over 60,000 bytes of output, far beyond the limit of
    // 4096. The input table is written here, before the limit applies.
    CcFolder f("[PB]\nBACKUP_PATH = backup\n", 6000);
    LogCapture logs;
    {
        const test::FileSizeLimit full(4096);  // a full disk
        PBTransferHS().run({pb_row(PBFileTypeCC, "ZQDM:600000", "", "hold.csv")});
    }

    const std::string output = f.dir.file("out/hold[" + today() + "].csv");
    EXPECT_FALSE(fs::exists(output));  // no partial or header-only file under the final name
    // The folder must be empty, so a temporary file that was not cleaned up fails the test as
    // well.
    for (const auto& e : fs::directory_iterator(f.dir.path() / "out")) ADD_FAILURE() << "left behind: " << e.path();
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "保存结果文件出错。" + output));
    bool cause = false;
    // The system's reason varies, so the check asks for the path at the start and an opening
    // bracket after it, where the cause stands.
    for (const auto& m : logs.messages(log4cplus::ERROR_LOG_LEVEL))
        cause |= m.rfind("写入文件失败：" + output, 0) == 0 && m.find("（") != std::string::npos;
    EXPECT_TRUE(cause);
    EXPECT_FALSE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "不支持的格式！"));
}

TEST(PbHS, AFailedBackupIsAnErrorNamingTheFile)
{
    CcFolder f;
    fs::remove_all(f.dir.path() / "backup");
    // A plain file of that name keeps the folder from being created. The stream is a temporary and
    // closes at the end of the statement, so the file is complete before the run.
    std::ofstream(f.dir.path() / "backup") << "a file where the backup folder should be";
    LogCapture logs;
    PBTransferHS().run({pb_row(PBFileTypeCC, "ZQDM:600000", "", "hold.csv")});
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "备份PB文件失败：" + f.dir.file("in/" + f.input)));
    EXPECT_TRUE(fs::exists(f.dir.path() / ("out/hold[" + today() + "].csv")));  // the conversion is unaffected
}

TEST(PbHS, ABackupFolderWithAControlCharacterIsRefused)
{
    // The length of 27 carries the text past the NUL. Without it the string would end at "back", a
    // valid folder name, and nothing would be refused.
    CcFolder f(std::string("[PB]\nBACKUP_PATH = back\0up\n", 27));
    LogCapture logs;
    PBTransferHS().run({pb_row(PBFileTypeCC, "ZQDM:600000", "", "hold.csv")});  // returns: no endless search
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "[PB] BACKUP_PATH 含有控制字符，不是有效的路径"));
    EXPECT_EQ(f.backups(), 0u);
    // Unlike a backup that fails during the run, a bad backup path is found before the conversion
    // and stops it.
    EXPECT_FALSE(fs::exists(f.dir.path() / ("out/hold[" + today() + "].csv")));  // the call converts nothing
}
