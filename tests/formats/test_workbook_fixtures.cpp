// Reading workbooks made by other programs (LibreOffice and Gnumeric; see
// tests/fixtures/workbooks/make.sh): text, shared text, numbers, dates, booleans, formulas
// with number and text results, gaps and several sheets, in each format.
#include <gtest/gtest.h>

#include <string>

#include "formats/xls_reader.h"
#include "formats/xlsx_reader.h"

using namespace tavrin;

namespace {

// Turns whole workbooks into plain text and compares that with the text expected for each fixture
// file. The file name selects the xlsx or xls reader, both of which deliver sheets in the same
// form, so one printer serves all formats and one expected text can serve several files. Text is
// quoted and empty cells become a dash, so the number 0, the text '0' and a gap stay distinct.
const std::string dir = std::string(TAVRIN_FIXTURE_DIR) + "/workbooks/";

std::string show(const CellValue& v)
{
    if (std::holds_alternative<std::monostate>(v)) return "-";
    if (auto t = std::get_if<std::string>(&v)) return "'" + *t + "'";
    char buf[64];
    // Seventeen significant digits are enough to tell any two doubles apart, so a small reading
    // error shows; whole values still print short, as 1800.
    std::snprintf(buf, sizeof buf, "%.17g", std::get<double>(v));
    return buf;
}

// A sheet as one line per row: its cells shown and separated by " | ".
std::string show(const XlsxSheetData& sheet)
{
    std::string out = "[" + sheet.name + "]\n";
    for (const auto& row : sheet.rows) {
        // The separator goes before every cell but the first, so a row without cells gives an
        // empty line.
        for (size_t c = 0; c < row.size(); ++c) out += (c ? " | " : "") + show(row[c]);
        out += "\n";
    }
    return out;
}

std::string read_all_sheets(const std::string& file)
{
    std::string out;
    // Compares the last five characters; book.xls ends in k.xls and therefore goes to the xls
    // reader.
    if (file.size() > 5 && file.compare(file.size() - 5, 5, ".xlsx") == 0) {
        XlsxReader r(dir + file);
        for (size_t i = 0; i < r.sheet_names().size(); ++i) out += show(r.sheet(i));
    } else {
        XlsReader r(dir + file);
        for (size_t i = 0; i < r.sheet_names().size(); ++i) out += show(r.sheet(i));
    }
    return out;
}

// LibreOffice stores no text result for the formula in G2 of its 1997 file: the file holds 0.
std::string without_text_result(std::string book)
{
    const std::string result = "'甲银行理财-A'";
    // The closing quote is part of the search text, so the plain '甲银行理财' cells do not match. If
    // the text were absent, find would give npos and replace would throw.
    return book.replace(book.find(result), result.size(), "0");
}

// Dates appear as serial day numbers and booleans as 1 or 0, because cells hold only text, a
// number or nothing.
const std::string chinese_book =
    "[估值表]\n"
    "'科目代码' | '科目名称' | '数量' | '日期' | '停牌' | '市值' | '说明'\n"
    "'1102' | '甲银行理财' | 1200 | 46371 | 1 | 1800 | '甲银行理财-A'\n"
    "'1103' | '甲银行理财' | -0.25 | 61 | 0 | - | '含,逗号\n和换行'\n"
    "\n"
    "\n"
    "- | 123456789.125\n"
    "[Sheet2]\n"
    "'甲银行理财' | 7\n";

}  // namespace

struct FixtureCase {
    const char* file;
    std::string expected;
};
// GoogleTest finds this by the parameter's type and prints the file name in place of the raw bytes
// of the struct.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

class WorkbookFixture : public testing::TestWithParam<FixtureCase> {};

TEST_P(WorkbookFixture, ReadsEveryCellAsTheOtherProgramWroteIt)
{
    EXPECT_EQ(read_all_sheets(GetParam().file), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    OtherPrograms, WorkbookFixture,
    testing::Values(FixtureCase{"book.xls", without_text_result(chinese_book)}, FixtureCase{"book.xlsx", chinese_book},
                    FixtureCase{"book-gnumeric.xls", chinese_book},
                    FixtureCase{"book95.xls",
                                "[Values]\n"
                                "'Code' | 'Name' | 'Qty' | 'Date' | 'Halted' | 'Value' | 'Note'\n"
                                "'1102' | 'Bank A fund' | 1200 | 46371 | 1 | 1800 | 'Bank A fund-A'\n"
                                "'1103' | 'Bank A fund' | -0.25 | 61 | 0 | - | 'has,comma\nand break'\n"
                                "\n"
                                "\n"
                                "- | 123456789.125\n"
                                "[Sheet2]\n"
                                "'Bank A fund' | 7\n"}),
    [](const testing::TestParamInfo<FixtureCase>& param_info) {
        std::string name = param_info.param.file;
        // GoogleTest allows only letters, digits and underscores in these names, so
        // book-gnumeric.xls becomes book_gnumeric_xls.
        for (char& c : name)
            if (c == '.' || c == '-') c = '_';
        return name;
    });

TEST(WorkbookFixture, OlderFormatIsRecognised)
{
    // The two xls layouts differ in version, 5 against 8, so this shows that the fixtures really
    // cover both.
    EXPECT_EQ(XlsReader(dir + "book95.xls").biff_version(), 5);
    EXPECT_EQ(XlsReader(dir + "book.xls").biff_version(), 8);
}
