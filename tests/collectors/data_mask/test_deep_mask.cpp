// Valuation tables and deep masking: the subject tree, the date, which rows are securities,
// the copies with securities replaced, the security pool's rules, and stable maps.
#include <gtest/gtest.h>

#include <functional>

#include "formats/zip_container.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "collectors/data_mask/deep_mask.h"
#include "collectors/data_mask/vtable_fixture.h"
#include "collectors/data_mask/vtable_parser.h"
#include "formats/xls_reader.h"
#include "formats/xls_writer.h"
#include "formats/xlsx_reader.h"
#include "formats/xlsx_writer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/codec.h"
#include "util/fs.h"

using namespace tavrin;
using tavrin::test::LogCapture;
using tavrin::test::read_all;
using tavrin::test::TempDir;
using namespace tavrin::test::vtable;
namespace fs = std::filesystem;

namespace {

// A number goes through std::to_string, which prints six decimals: 100.0 gives "100.000000". A
// text cell holding "100" therefore never compares equal to a number cell. A value that is neither
// text nor number gives an empty string.
std::string text(const CellValue& v)
{
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* d = std::get_if<double>(&v)) return std::to_string(*d);
    return {};
}

// The result has one entry for each row, so index i is row i counted from zero. A row that ends
// before `col` gives an empty string instead of being left out, which keeps the fixed row numbers
// in the tests in step with the table.
std::vector<std::string> column(const std::string& path, size_t col)
{
    std::vector<std::vector<CellValue>> rows;
    // The length is tested first because size() - 5 would wrap around for a shorter path and make
    // substr throw.
    if (path.size() > 5 && path.substr(path.size() - 5) == ".xlsx") rows = XlsxReader(path).sheet(0).rows;
    else rows = read_xls(path);
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(col < r.size() ? text(r[col]) : std::string());
    return out;
}

std::vector<std::string> codes_of(const std::vector<Asset>& list)
{
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.to_string());
    return out;
}

// Gives a pointer into the parser's own list, so it must not outlive the parser. It is null for a
// subject that was not parsed; the tests dereference it directly and so name subjects the fixture
// table has.
const std::vector<Asset>* securities(const VTableParser& p, const std::string& subject)
{
    for (const auto& [name, list] : p.assets)
        if (name == subject) return &list;
    return nullptr;
}

// Builds both pool entries and the keys and values of an AssetMap. A field left at its empty
// default sets no condition in Asset::match, so each fit case can switch on a single rule.
Asset pool_entry(const std::string& code, const std::string& name, const std::string& due = "",
                 const std::string& market = "", const std::string& cls = "", const std::string& subject = "")
{
    Asset a;
    a.asset_code = code;
    a.asset_name = name;
    a.due_date = due;
    a.market_name = market;
    a.class_name = cls;
    a.subject_name = subject;
    return a;
}

}  // namespace

TEST(VTableParser, TheDateComesFromTheFileNameFirstThenFromAboveTheHeader)
{
    struct Case {
        const char* name;
        // Dates are compared as eight digits, yyyymmdd, whatever separator the name used. An empty
        // string means no date was found: 2021-13-40 has the right shape, but month 13 and day 40
        // do not exist.
        const char* date;
    } cases[] = {{"证券投资基金估值表_产品A_2020-07-15.xls", "20200715"},
                 {"估值表20210127.xls", "20210127"},
                 {"估值表_2021/01/28.xls", "20210128"},
                 {"估值表_2021:01:28.xls", "20210128"},
                 {"估值表_2021-13-40.xls", ""},
                 {"估值表.xls", ""}};
    for (const auto& c : cases) EXPECT_EQ(VTableParser::get_file_date(c.name), c.date) << c.name;

    TempDir dir(true);
    write_table(dir.file("估值表_产品A_2020-07-15.xls"), table_rows());
    VTableParser named(path_text(dir.path()), "估值表_产品A_2020-07-15.xls");
    // The date is read only after make_tree, here and below, because the fallback needs the rows
    // above the header.
    named.make_tree();
    EXPECT_EQ(named.date, "20200715");  // the sheet's 2021-01-27 is not looked at

    // This file name carries no date, so the cell text decides. It holds two dates, a start and an
    // end, which tells the first from the last.
    write_table(dir.file("估值表.xlsx"), table_rows("估值日期：2020-07-15 至 2020-07-16"));
    VTableParser inside(path_text(dir.path()), "估值表.xlsx");
    inside.make_tree();
    EXPECT_EQ(inside.date, "20200716");  // the last date of the cell
}

TEST(VTableParser, TheTreeGivesTheSecuritiesWithShortPartsAndDescriptions)
{
    TempDir dir(true);
    write_table(dir.file("估值表_20210127.xls"), table_rows());
    VTableParser p(path_text(dir.path()), "估值表_20210127.xls");
    // The tree has to exist before analysis_asset can sort its rows into subjects; the tests keep
    // this order throughout.
    p.make_tree();
    p.analysis_asset();
    // The four subjects are stocks, bonds, funds and interest receivable. Checking the count with
    // ASSERT stops the test before the lists are dereferenced.
    ASSERT_EQ(p.assets.size(), 4u);
    EXPECT_EQ(p.assets[0].first, "股票投资");
    // 浦发银行's name begins with its parent's, 招商银行's does not; 估值增值 and short codes are no securities
    EXPECT_EQ(codes_of(*securities(p, "股票投资")),
              (std::vector<std::string>{"600000_浦发银行", "600036_招商银行", "000001_平安银行"}));
    EXPECT_EQ(codes_of(*securities(p, "债券投资")),
              (std::vector<std::string>{"019547_19附息国债04", "019666_20附息国债06", "1101_11031101"}));
    EXPECT_EQ(codes_of(*securities(p, "基金投资")), (std::vector<std::string>{"510300_300ETF"}));
    EXPECT_EQ(codes_of(*securities(p, "应收利息")), (std::vector<std::string>{"019547_19附息国债04"}));
    // The description strings together the names of the levels above the security: 股票投资, then 上交所,
    // then 上交所A股. The security's own name is not part of it. The pool's market and class
    // conditions are matched against this text.
    EXPECT_EQ(securities(p, "股票投资")->at(0).description, "股票投资上交所上交所A股");
    EXPECT_EQ(securities(p, "股票投资")->at(2).description, "股票投资深交所A股");  // climbed back to 1102
    // The fund sits directly below its subject, so the subject's name is the whole description.
    EXPECT_EQ(securities(p, "基金投资")->at(0).description, "基金投资");
    // Three stocks, three bonds, one fund and one interest line make 8. The bond 019547 counts
    // twice because it has a row under 债券投资 and another under 应收利息.
    EXPECT_EQ(p.security_rows(), 8u);
    // Rows are counted from zero over the whole sheet, the title and header included. Row 6 is the
    // first stock and row 5 is a level above it, which gives null.
    ASSERT_TRUE(p.asset_at_row(6));
    EXPECT_EQ(p.asset_at_row(6)->asset_code, "600000");
    EXPECT_EQ(p.asset_at_row(5), nullptr);
}

TEST(VTableParser, BadTablesFailTheParseWithTheFileAndRow)
{
    TempDir dir(true);
    auto rows = table_rows();
    // Code 1102 is already in the table. The appended line is reported as row 30, counted from
    // one, while the vectors here count from zero.
    rows.push_back(line("1102", "股票投资"));
    write_table(dir.file("repeated_20210127.xls"), rows);
    rows = table_rows();
    // The digits are those of a valid code, but stored as a number. The parser refuses the cell
    // type instead of converting it; rows[6] is row 7 in the message.
    rows[6][0] = 11020101600000.0;
    write_table(dir.file("number_20210127.xls"), rows);
    write_table(dir.file("noheader_20210127.xls"), {{std::string("没有标题")}});
    dir.write("text_20210127.xls", "not a workbook");
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {{"repeated_20210127.xls", "第30行的科目代码重复：1102"},
                 {"number_20210127.xls", "第7行的科目代码不是文本"},
                 {"noheader_20210127.xls", "找不到科目代码所在的标题行"},
                 {"text_20210127.xls", "不是Excel文件"}};
    for (const auto& c : cases) {
        VTableParser p(path_text(dir.path()), c.file);
        try {
            p.make_tree();
            // Reached only if make_tree returned without throwing. ADD_FAILURE does not end the
            // test, so the remaining files are still tried.
            ADD_FAILURE() << c.file;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(VTableParser, TheCopyReplacesOnlyTheSecuritysOwnPartAndRemovesTheWords)
{
    TempDir dir(true);
    for (const std::string ext : {".xls", ".xlsx"}) {
        SCOPED_TRACE(ext);
        const std::string name = "估值表_20210127" + ext;
        write_table(dir.file(name), table_rows());
        VTableParser p(path_text(dir.path()), name);
        p.make_tree();
        p.analysis_asset();
        // The outer key is the subject, the inner map leads from the genuine security to its
        // replacement. Stock 600036 gets no entry on purpose, to show that unmapped rows are left
        // alone.
        AssetMap map;
        map["股票投资"][pool_entry("600000", "浦发银行")] = pool_entry("601398", "工商银行");
        // Filed under 债券投资 only. Row 25 belongs to 应收利息 and must still change, so the replacement
        // has to be found for the same bond under another subject.
        map["债券投资"][pool_entry("019547", "19附息国债04")] = pool_entry("019999", "新国债");
        // The hard case: the security's name, 11031101, is itself made of digits and ends in its
        // code, 1101. The full code 110312011101 splits into the parent 11031201 and the own part
        // 1101, and only the latter becomes 2202.
        map["债券投资"][pool_entry("1101", "11031101")] = pool_entry("2202", "企业债X");
        const std::string out = dir.file("copy" + ext);
        // Taking out 客户甲 leaves the title as 甲基金管理公司, two blanks and 估值表. The second word carries
        // a trailing blank of its own and takes one of the two with it, so a single blank stays in
        // front of 估值表.
        p.mix_asset(map, {"客户甲", "甲基金管理公司 "}, out);
        EXPECT_EQ(get_file_format(out), ext == ".xlsx" ? FileFormatXLSX : FileFormatXLS);
        const auto codes = column(out, 0), names = column(out, 1);
        EXPECT_EQ(codes[0], " 估值表");  // the words in their order
        // 11020101600000 is the parent 11020101 followed by 600000; the first eight digits stay
        // and the last six are exchanged. The name in the next column works alike: the parent's
        // 上交所A股 stays and 浦发银行 is exchanged.
        EXPECT_EQ(codes[6], "11020101601398");
        EXPECT_EQ(names[6], "上交所A股工商银行");
        EXPECT_EQ(codes[7], "11020101600036");  // not in the map
        EXPECT_EQ(codes[15], "11031101019999");
        EXPECT_EQ(codes[19], "110312012202");  // the parent's digits 1101 stay
        EXPECT_EQ(names[19], "企业债X");
        EXPECT_EQ(codes[25], "12040101019999");  // interest receivable follows its bond
        EXPECT_EQ(names[25], "新国债");
        // A cell turned into the text "100" would come back without the six decimals and fail
        // here.
        EXPECT_EQ(column(out, 2)[6], text(100.0));  // numbers stay numbers
        // the bytes depend on the cells alone: a copy written later is the same file
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        p.mix_asset(map, {"客户甲", "甲基金管理公司 "}, dir.file("again" + ext));
        // ZIP entries store their time in steps of two seconds, so the pause of 2.1 seconds is
        // long enough for a stamped current time to show as a difference in the .xlsx bytes.
        EXPECT_EQ(read_all(dir.path() / ("again" + ext)), read_all(out));
    }
    // a code column whose title has a trailing blank builds the tree but is not replaced
    auto rows = table_rows();
    rows[2][0] = std::string("科目代码 ");
    write_table(dir.file("blank_20210127.xls"), rows);
    VTableParser p(path_text(dir.path()), "blank_20210127.xls");
    p.make_tree();
    p.analysis_asset();
    // Without this check an empty asset list would also leave the code unchanged, and the next
    // expectations would prove nothing about the title.
    ASSERT_FALSE(p.assets.empty());
    AssetMap map;
    map["股票投资"][pool_entry("600000", "浦发银行")] = pool_entry("601398", "工商银行");
    p.mix_asset(map, {}, dir.file("blank_copy.xls"));
    EXPECT_EQ(column(dir.file("blank_copy.xls"), 0)[6], "11020101600000");
    // The name is replaced although the code beside it is not, so the two columns are handled
    // independently of each other.
    EXPECT_EQ(column(dir.file("blank_copy.xls"), 1)[6], "上交所A股工商银行");
}

TEST(SecurityPool, TheFitRulesAndEachEntryOnce)
{
    Asset bond = pool_entry("019547", "19附息国债04");
    // Market and class conditions hold when their text occurs in this description: 上交所 and 国债 do,
    // 深交所 does not. The subject condition 股票投资 fails in the same way.
    bond.description = "债券投资上交所国债";
    struct Case {
        Asset entry;
        bool fits;
    } cases[] = {
        {pool_entry("1", "a", "20210126"), false},  // matures before the table's date
        {pool_entry("2", "b", "20210127"), true},     {pool_entry("3", "c"), true},  // no maturity
        {pool_entry("4", "d", "", "上交所"), true},   {pool_entry("5", "e", "", "深交所"), false},
        {pool_entry("6", "f", "", "", "国债"), true}, {pool_entry("7", "g", "", "", "", "股票投资"), false},
    };
    // The maturity limit is inclusive. With the table dated 20210127, an entry due on 20210126 is
    // out and one due on 20210127 is in.
    for (const auto& c : cases) EXPECT_EQ(bond.match(c.entry, "20210127"), c.fits) << c.entry.to_string();

    // a pool entry that is itself a candidate is never drawn; an entry is handed out once
    SecurityPool pool(
        {pool_entry("019547", "19附息国债04"), pool_entry("019666", "20附息国债06"), pool_entry("X", "x")});
    Asset other = bond;
    other.asset_code = "019666";
    other.asset_name = "20附息国债06";
    // Two are asked for, but 019547 and 019666 are both candidates and so barred as targets. X is
    // the one entry left, and a short result is returned instead of an error.
    auto drawn = pool.choices({bond, other}, 2, "20210127");
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn.begin()->second.asset_code, "X");
    drawn = pool.choices({bond}, 1, "20210127");  // 019666 is no candidate now
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn.begin()->second.asset_code, "019666");
    // X and 019666 are spent by now, and 019547 is the candidate itself. It stays in the pool,
    // which is why the size below is 1 and not 0.
    EXPECT_EQ(pool.choices({bond}, 1, "20210127").size(), 0u);
    EXPECT_EQ(pool.size(), 1u);
}

TEST(SecurityPool, TheFileIsReadInEitherEncodingWithColumnsInAnyOrder)
{
    TempDir dir(true);
    const std::string csv =
        "分类,证券简称,其它,证券代码,到期日期,交易所\n国债,新国债,x,019999,2030-01-01,上交所\n"
        "企业债,坏日期,x,111,明年,深交所\n,,,,,\n";
    // Both files hold the same text, one as GB18030 and one as UTF-8, and must load to the same
    // entries. The columns are found by title, so the unknown column 其它 does no harm.
    dir.write("gb.csv", encode_text(csv, "GB18030", true));
    dir.write("utf8.csv", csv);
    for (const char* f : {"gb.csv", "utf8.csv"}) {
        LogCapture logs;
        const auto entries = SecurityPool::load(dir.file(f));
        // Three data rows give one entry. The row due 明年 is dropped with an error, while the row
        // of bare commas is dropped silently, as the single error message below shows.
        ASSERT_EQ(entries.size(), 1u) << f;
        EXPECT_EQ(entries[0].asset_code, "019999");
        EXPECT_EQ(entries[0].due_date, "20300101");
        EXPECT_EQ(entries[0].class_name, "国债");
        EXPECT_EQ(logs.messages(log4cplus::ERROR_LOG_LEVEL).size(), 1u);  // the row with the bad date
    }
    LogCapture logs;
    // A missing file is an empty pool and a logged error, whereas a file without the code column
    // throws, since none of its rows could be used.
    EXPECT_TRUE(SecurityPool::load(dir.file("missing.csv")).empty());
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "证券池文件丢失：" + dir.file("missing.csv")));
    dir.write("nocode.csv", "证券简称\nx\n");
    EXPECT_THROW(SecurityPool::load(dir.file("nocode.csv")), std::exception);
}

namespace {

// A data-mask row with deep-mask settings over the folder "in", copies to "out".
std::shared_ptr<ConditionDataMask> deep_row(std::vector<std::pair<std::string, std::string>> products,
                                            const std::string& bonds = "3", const std::string& funds = "2",
                                            const std::string& stocks = "0")
{
    auto row = std::make_shared<ConditionDataMask>();
    // Both folders are relative paths, so they must resolve inside the test's TempDir, where
    // prepare_run creates them.
    row->input_path = "in";
    row->input_file = "估值表";
    row->output_path = "out";
    row->set_sensitive_word("客户甲");
    row->deep_mask = std::make_shared<ConditionDataMaskDeepMask>();
    row->deep_mask->name = "产品A";
    // The counts are texts, one for each subject. The default "0" for stocks asks for no
    // replacement, so the stock rows keep their genuine codes.
    row->deep_mask->fake_num_map = {{"债券投资", bonds}, {"基金投资", funds}, {"股票投资", stocks}};
    for (const auto& [name, symbol] : products) {
        auto p = std::make_shared<FakeProduct>();
        p->name = name;
        // The symbol "*" marks the genuine product, whose copy only loses the sensitive words. An
        // empty symbol makes a simulated product with replaced securities and a saved map.
        p->original_symbol = symbol;
        row->deep_mask->fake_products.push_back(p);
    }
    row->deep_mask->fake_num = static_cast<int>(products.size());
    return row;
}

void write_pool(const TempDir& dir, int bonds, int funds)
{
    // The subject column keeps bonds and funds apart, so a shortage of one kind cannot be filled
    // from the other.
    std::string csv = "证券代码,证券简称,到期日期,科目名称\n";
    for (int i = 0; i < bonds; ++i)
        csv += "B" + std::to_string(100 + i) + ",假债" + std::to_string(i) + ",20300101,债券投资\n";
    for (int i = 0; i < funds; ++i)
        csv += "F" + std::to_string(100 + i) + ",假基金" + std::to_string(i) + ",,基金投资\n";
    // This bond matured before the table dates used here, so it must never be drawn. A pool
    // written with one bond therefore really offers one.
    csv += "E1,过期债,20200101,债券投资\n";
    dir.write("config/data_mask/security_pool.csv", encode_text(csv, "GB18030", true));
}

// A fresh pool of `bonds` and `funds`, the folders "in" and "out", and the table of 2021-01-27.
void prepare_run(const TempDir& dir, int bonds, int funds)
{
    // The pool is shared by all runs in the process and hands out each entry once. Without the
    // reset a test would go on with the entries an earlier test left over.
    SecurityPool::reset();
    write_pool(dir, bonds, funds);
    fs::create_directories(dir.path() / "in");
    fs::create_directories(dir.path() / "out");
    write_table(dir.file("in/估值表_20210127.xls"), table_rows());
}

}  // namespace

TEST(DeepMask, EachProductGetsACopyAndTheGenuineOneOnlyLosesTheWords)
{
    TempDir dir(true);
    prepare_run(dir, 10, 5);
    // Office keeps such a lock file beside an open workbook. Its name also contains 估值表 and its
    // content is no workbook, so the run has to cope with it next to the real table.
    dir.write("in/~$估值表_20210127.xls", "lock");
    auto row = deep_row({{"产品A-1", ""}, {"产品A-2", "*"}, {"产品A-3", ""}});
    LogCapture logs;
    DeepMask(row).deep_mask();
    for (const char* f : {"产品A-1_20210127.xls", "产品A-2_20210127.xls", "产品A-3_20210127.xls"})
        EXPECT_TRUE(fs::exists(dir.path() / "out" / f)) << f;
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "当前不存在映射关系，重新生成映射关系！"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "开始混淆产品: [产品A-2]"));

    // the genuine copy: the table's cells with the words removed
    const auto genuine = column(dir.file("out/产品A-2_20210127.xls"), 0);
    auto table = column(dir.file("in/估值表_20210127.xls"), 0);
    // Row 0 is compared separately, because the title is where the word 客户甲 is removed.
    EXPECT_EQ(std::vector<std::string>(genuine.begin() + 1, genuine.end()),
              std::vector<std::string>(table.begin() + 1, table.end()));
    EXPECT_EQ(column(dir.file("out/产品A-2_20210127.xls"), 0)[0], "甲基金管理公司  估值表");
    // a simulated copy: three bonds and the one fund replaced (with their interest line), the stocks kept
    const auto codes = column(dir.file("out/产品A-1_20210127.xls"), 0);
    // Rows 6 and 11 are the first and the last stock; with a count of 0 they pass through
    // unchanged.
    EXPECT_EQ(codes[6], "11020101600000");
    EXPECT_EQ(codes[11], "11020301000001");
    for (size_t r : {15u, 16u, 19u, 21u, 25u}) EXPECT_NE(codes[r], genuine[r]) << r;
    // The first eight digits name the parent, 11031101 for the bond and 12040101 for its interest.
    // What follows is the security's own part, which must be the same replacement in both rows.
    EXPECT_EQ(codes[25].substr(8), codes[15].substr(8));
    // the two simulated products never share a target
    const auto other = column(dir.file("out/产品A-3_20210127.xls"), 0);
    // The two products need six bonds and two funds together, and the pool holds ten and five, so
    // a clash could not be excused by shortage. Row 25 is left out because it repeats row 15.
    for (size_t r : {15u, 16u, 19u, 21u}) EXPECT_NE(codes[r], other[r]) << r;
    EXPECT_TRUE(fs::exists(dir.path() / "config/data_mask/fake_asset_map/产品A-1.map"));
    EXPECT_FALSE(fs::exists(dir.path() / "config/data_mask/fake_asset_map/产品A-2.map"));
}

TEST(DeepMask, CopiesStayTheSameAcrossRunsAndHeldSecuritiesCarryOver)
{
    TempDir dir(true);
    prepare_run(dir, 20, 5);
    auto row = deep_row({{"产品A-1", ""}});
    DeepMask(row).deep_mask();
    const std::string first = read_all(dir.path() / "out/产品A-1_20210127.xls");

    // a second run in a fresh process (pool loaded again): the same bytes
    SecurityPool::reset();
    // The pool file is unchanged and all its entries are on offer again. Equal bytes therefore
    // show that the targets come from the saved map and not from a new draw.
    DeepMask(deep_row({{"产品A-1", ""}})).deep_mask();
    EXPECT_EQ(read_all(dir.path() / "out/产品A-1_20210127.xls"), first);

    // the next day: the bonds still held keep their targets, one new bond is drawn
    auto next = table_rows("估值日期：2021-01-28");
    // Row 16 held 019666 the day before. Replacing it with 019888 leaves rows 15 and 19 as the
    // bonds held on both dates.
    next[16] = line("11031101019888", "21附息国债01", 20);
    write_table(dir.file("in/估值表_20210128.xls"), next);
    SecurityPool::reset();
    DeepMask(deep_row({{"产品A-1", ""}})).deep_mask();
    // Adding a date must not disturb the copy of an earlier one, although both tables are in the
    // folder and the same map file serves both.
    EXPECT_EQ(read_all(dir.path() / "out/产品A-1_20210127.xls"), first);
    const auto day1 = column(dir.file("out/产品A-1_20210127.xls"), 0);
    const auto day2 = column(dir.file("out/产品A-1_20210128.xls"), 0);
    EXPECT_EQ(day2[15], day1[15]);
    EXPECT_EQ(day2[19], day1[19]);
    EXPECT_NE(day2[16], "11031101019888");

    // the count lowered to 1 after the first date's map exists: only the first bond carries over
    fs::remove(dir.path() / "out/产品A-1_20210128.xls");
    auto product = std::make_shared<FakeProduct>();
    product->name = "产品A-1";
    ASSERT_TRUE(product->load_fake_asset_map());
    // The map is kept by date. Dropping the second date and keeping the first forces the mapping
    // for 20210128 to be built again, with three bonds of the day before to carry over and a limit
    // of one.
    product->fake_asset_map.erase("20210128");
    ASSERT_TRUE(product->dump_fake_asset_map());
    SecurityPool::reset();
    DeepMask(deep_row({{"产品A-1", ""}}, "1")).deep_mask();
    const auto lowered = column(dir.file("out/产品A-1_20210128.xls"), 0);
    EXPECT_EQ(lowered[15], day1[15]);
    // This is the genuine code. Its target from the first date still exists but is not used, since
    // row 15 has already filled the count of 1.
    EXPECT_EQ(lowered[19], "110312011101");
}

TEST(DeepMask, AShortPoolIsReportedAndTheCopyStillWritten)
{
    TempDir dir(true);
    // The table has three bonds and one fund to replace, four in all, and the pool offers a single
    // bond. That leaves the 3 securities named in the message.
    prepare_run(dir, 1, 0);
    LogCapture logs;
    DeepMask(deep_row({{"产品A/1", ""}})).deep_mask();
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL,
                              "产品[产品A/1]估值日期20210127的证券池中没有足够的替换证券，3只证券保留真实代码"));
    // the name is made safe for its map file; the copy keeps the product's name as given
    EXPECT_TRUE(fs::exists(dir.path() / "config/data_mask/fake_asset_map/产品A_1.map"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "开始混淆产品: [产品A/1]"));

    // a table without a date or without securities is skipped with the messages
    write_table(dir.file("in/估值表.xls"), table_rows("无日期"));
    // The date is in the file name, but 1002 is a short code and no security, so the asset list
    // stays empty. This is logged as information, the missing date as an error.
    write_table(dir.file("in/估值表_20210129.xls"), {header, line("1002", "银行存款")});
    LogCapture again;
    DeepMask(deep_row({{"产品A-1", ""}})).deep_mask();
    EXPECT_TRUE(again.contains(log4cplus::ERROR_LOG_LEVEL, "未解析出日期: [估值表.xls]."));
    EXPECT_TRUE(again.contains(log4cplus::INFO_LOG_LEVEL, "未解析出资产项: [估值表_20210129.xls]."));
}

TEST(DeepMask, AMapThatCannotBeSavedStopsThatProductsCopies)
{
    TempDir dir(true);
    prepare_run(dir, 10, 5);
    // A regular file takes the folder's name, so no map file can be created below it.
    dir.write("config/data_mask/fake_asset_map", "a file where the folder belongs");
    LogCapture logs;
    DeepMask(deep_row({{"产品A-1", ""}, {"产品A-2", "*"}})).deep_mask();
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "产品[产品A-1]的映射关系无法保存，本次不再生成该产品的文件"));
    EXPECT_FALSE(fs::exists(dir.path() / "out/产品A-1_20210127.xls"));
    EXPECT_TRUE(fs::exists(dir.path() / "out/产品A-2_20210127.xls"));  // the genuine product needs no map
}

TEST(DeepMask, ProductsWhoseCopiesShareANameWriteItOneAfterTheOther)
{
    TempDir dir(true);
    prepare_run(dir, 10, 5);
    // the genuine product and a simulated one give the same file name: the later (simulated)
    // copy is the one left, whole
    auto row = deep_row({{"产品A-1", "*"}, {"产品A-1", ""}});
    DeepMask(row).deep_mask();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path() / "out")) left.push_back(e.path().filename().string());
    // Comparing the whole listing also rules out a leftover temporary file beside the copy.
    EXPECT_EQ(left, (std::vector<std::string>{"产品A-1_20210127.xls"}));
    const auto codes = column(dir.file("out/产品A-1_20210127.xls"), 0);
    const auto table = column(dir.file("in/估值表_20210127.xls"), 0);
    EXPECT_NE(codes[15], table[15]);  // replaced: the simulated copy
}

namespace {

// Rewrites the first sheet's XML of an xlsx file.
void change_sheet(const std::string& path, const std::function<void(std::string&)>& change)
{
    // The archive is written back under its own name, so the source has to be moved aside first.
    // The ASSERTs below return from this helper alone: the calling test goes on, and the .orig
    // file stays behind.
    const std::string copy = path + ".orig";
    fs::rename(path, copy);
    {
        ZipReader in(copy);
        ASSERT_TRUE(in.is_open());
        ZipWriter out(path, "");
        ASSERT_TRUE(out.is_open());
        ZipReader::Entry entry;
        while (in.next(entry) > 0) {
            std::string data;
            char buf[1 << 16];
            for (long long n; (n = in.read(buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
            if (entry.name == "xl/worksheets/sheet1.xml") change(data);
            // The size is taken after `change` has run, because the damage may lengthen or shorten
            // the entry.
            ASSERT_TRUE(out.add(entry.name, static_cast<long long>(data.size()), entry.mtime, false));
            ASSERT_TRUE(out.write(data.data(), data.size()));
        }
        ASSERT_TRUE(out.close());
    }
    fs::remove(copy);
}

// The first <v> after `after` in the sheet's XML takes `value`.
void set_value_after(std::string& xml, const std::string& after, const std::string& value)
{
    // Both `after` and a following <v> must be present, since the result of find is used
    // unchecked.
    const size_t at = xml.find("<v>", xml.find(after));
    // The 3 is the length of "<v>". For <v>100</v> the replacement starts at the first digit and
    // covers the three characters up to </v>.
    xml.replace(at + 3, xml.find("</v>", at) - at - 3, value);
}

}  // namespace

TEST(DeepMask, ADamagedTableIsAnErrorWithoutCopiesAndTheOtherTablesGoOn)
{
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::string reason;
    };
    // Cell references and messages both count from one: A7 is the first stock's code and C7 its
    // number. 1e400 is well formed but exceeds the largest double, about 1.8e308, so it must be
    // refused like plain text.
    const std::vector<Case> cases = {
        {"a stray <<", [](std::string& xml) { xml.insert(xml.find("<c r=\"A8\""), "<<"); }, "不是完整的XML"},
        {"a shared string out of range", [](std::string& xml) { set_value_after(xml, "<c r=\"A7\"", "99999"); },
         "第7行第1列的共享字符串序号超出范围：99999"},
        {"a number cell of text", [](std::string& xml) { set_value_after(xml, "<c r=\"C7\"", "abc"); },
         "第7行第3列的数值不是数字：abc"},
        {"a number beyond a double", [](std::string& xml) { set_value_after(xml, "<c r=\"C7\"", "1e400"); },
         "第7行第3列的数值不是数字：1e400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir(true);
        SecurityPool::reset();
        write_pool(dir, 10, 5);
        fs::create_directories(dir.path() / "in");
        fs::create_directories(dir.path() / "out");
        write_table(dir.file("in/估值表_20210127.xlsx"), table_rows());
        write_table(dir.file("in/估值表_20210128.xlsx"), table_rows("估值日期：2021-01-28"));
        // The damaged table comes first by date, and the sound one of the next day shows that the
        // run continues. Both are .xlsx because the damage is done in the sheet's XML.
        change_sheet(dir.file("in/估值表_20210127.xlsx"), c.damage);
        LogCapture logs;
        DeepMask(deep_row({{"产品A-1", ""}, {"产品A-2", "*"}})).deep_mask();
        bool said = false;
        for (const auto& r : logs.records())
            said |= r.level == log4cplus::ERROR_LOG_LEVEL &&
                    r.message.rfind("估值表已损坏，不写出其混淆文件：估值表_20210127.xlsx（", 0) == 0 &&
                    r.message.find(c.reason) != std::string::npos;
        EXPECT_TRUE(said) << c.reason;
        // The genuine product is included: it replaces no securities, yet it too must get no copy
        // of a damaged table.
        for (const char* f : {"产品A-1_20210127.xlsx", "产品A-2_20210127.xlsx"})
            EXPECT_FALSE(fs::exists(dir.path() / "out" / f)) << f;
        for (const char* f : {"产品A-1_20210128.xlsx", "产品A-2_20210128.xlsx"})
            EXPECT_TRUE(fs::exists(dir.path() / "out" / f)) << f;
    }
}
