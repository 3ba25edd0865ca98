// Reading newer workbooks, ours and one made by another program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "formats/xlsx_reader.h"
#include "formats/xlsx_writer.h"
#include "formats/zip_container.h"
#include "support/temp_dir.h"
#include "util/exception.h"

using namespace tavrin;
using tavrin::test::read_all;
using tavrin::test::TempDir;

// Checks XlsxReader against workbooks made by openpyxl, by the project's own writers, by python's
// zipfile from raw XML, and by ZipWriter. Each test builds its files in a TempDir, opens them and
// compares cells as a variant: monostate for an empty cell, double for a number, string for text.
// Rows and columns count from 0, so B2 is rows[1][1]. hand_workbook wraps one sheet's XML into a
// package, and damage then alters the bytes of a stored one. The tests that run a script need
// /usr/bin/python3, the first also openpyxl.
TEST(XlsxReader, ReadsTextNumbersBooleansDatesAndSheets)
{
    TempDir dir;
    // made by openpyxl: numbers, a boolean, a date, an inline string, a formula, a gap
    const char* script =
        "import openpyxl,datetime\n"
        "wb=openpyxl.Workbook(); ws=wb.active; ws.title='持仓'\n"
        "ws['A1']='代码'; ws['B1']=1.5; ws['C1']=True; ws['D1']=datetime.date(2021,1,27)\n"
        "ws['A3']='=1+1'; ws['C3']=42\n"
        "wb.create_sheet('第二')['B2']='x'\n"
        "wb.save('made.xlsx')\n";
    dir.write("make.py", script);
    // A non-zero exit, for instance when openpyxl is not installed, ends the test here, before a
    // missing workbook causes misleading failures below.
    ASSERT_EQ(dir.run("/usr/bin/python3 make.py"), 0);
    XlsxReader r(dir.file("made.xlsx"));
    EXPECT_EQ(r.sheet_names(), (std::vector<std::string>{"持仓", "第二"}));
    XlsxSheetData s = r.sheet(0);
    // Rows are placed by their number: cells in rows 1 and 3 give three entries, with an empty one
    // between.
    ASSERT_EQ(s.rows.size(), 3u);
    ASSERT_EQ(s.rows[0].size(), 4u);
    EXPECT_EQ(std::get<std::string>(s.rows[0][0]), "代码");
    EXPECT_EQ(std::get<double>(s.rows[0][1]), 1.5);
    // A boolean has no type of its own in the result; TRUE comes back as the number 1.
    EXPECT_EQ(std::get<double>(s.rows[0][2]), 1.0);
    EXPECT_EQ(std::get<double>(s.rows[0][3]), 44223.0);  // serial day of 2021-01-27
    EXPECT_TRUE(s.rows[1].empty());  // a row without cells
    // The width is that of the widest row: row 1 reaches D, row 3 stops at C.
    EXPECT_EQ(s.columns(), 4u);
    // C3 keeps index 2 although B3 was never set. A3 is left unchecked, because openpyxl stores a
    // formula without calculating a value for it.
    EXPECT_EQ(std::get<double>(s.rows[2][2]), 42.0);
    // The sheet's single cell is B2, so row 1 and column A must be there as gaps for the indexes
    // to fit.
    EXPECT_EQ(std::get<std::string>(r.sheet(1).rows[1][1]), "x");
    // With two sheets, index 2 is the first one past the end.
    EXPECT_THROW(r.sheet(2), Error);
}

TEST(XlsxReader, ReadsWhatTheWriterWrites)
{
    TempDir dir;
    // write_xlsx takes texts alone. The input covers an empty text between two others, a text that
    // looks like a number, and a sheet without rows.
    write_xlsx(dir.file("ours.xlsx"), {{"一", {{"a", "", "c"}, {"100"}}}, {"Sheet", {}}});
    XlsxReader r(dir.file("ours.xlsx"));
    XlsxSheetData s = r.sheet(0);
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(std::get<std::string>(s.rows[0][2]), "c");
    // An empty text does not survive as a text: it returns as an empty cell, yet still holds its
    // place so that "c" stays at index 2.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(s.rows[0][1]));
    EXPECT_EQ(std::get<std::string>(s.rows[1][0]), "100");  // written as text
    EXPECT_TRUE(r.sheet(1).rows.empty());
    // The letters are digits in base 26 with A as 1, and the result counts from 0: AB is 1 * 26 +
    // 2 = 28, less one is 27. The row digits play no part.
    EXPECT_EQ(column_of("AB12"), 27);
    // A reference without letters has no column, which is told by -1.
    EXPECT_EQ(column_of("12"), -1);
}

TEST(XlsxReader, NumbersAndTextsComeBackExactlyAsWritten)
{
    TempDir dir;
    // Values that a careless round trip would change: 0.1 + 0.2 needs 17 significant digits,
    // 123456789012345680 lies beyond 2^53, and 5e-324 is the smallest subnormal double. The text
    // has spaces at both ends and characters that XML must escape. Its CR also needs escaping,
    // since an XML parser turns a plain CR LF into LF.
    const std::vector<CellValue> row = {0.1 + 0.2,
                                        1e-7,
                                        123456789012345680.0,
                                        5e-324,
                                        1.5,
                                        100.0,
                                        -0.0,
                                        std::string(" a & <b> \"c\"\r\n "),
                                        CellValue{},
                                        std::string("估值表")};
    write_xlsx_values(dir.file("values.xlsx"), {{"表一", {row, {}, {std::string("last")}}}, {"Sheet", {}}});
    XlsxReader r(dir.file("values.xlsx"));
    EXPECT_EQ(r.sheet_names(), (std::vector<std::string>{"表一", "Sheet"}));
    const auto rows = r.sheet(0).rows;
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows[0].size(), row.size());
    for (size_t c = 0; c < row.size(); ++c) {
        // The comparison depends on the type, because == holds 0.0 and -0.0 to be equal and would
        // miss a lost sign. Texts and the empty cell can be compared as whole variants.
        if (const auto* d = std::get_if<double>(&row[c])) {
            ASSERT_TRUE(std::holds_alternative<double>(rows[0][c])) << c;
            const double back = std::get<double>(rows[0][c]);
            EXPECT_EQ(std::memcmp(&back, d, sizeof back), 0) << c;  // every bit, the sign of zero too
        } else {
            EXPECT_EQ(rows[0][c], row[c]) << c;
        }
    }
    // The empty row in the middle keeps its place, otherwise "last" would move up to index 1.
    EXPECT_TRUE(rows[1].empty());
    EXPECT_EQ(rows[2], (std::vector<CellValue>{std::string("last")}));
    EXPECT_TRUE(r.sheet(1).rows.empty());
    // the same sheets give the same bytes
    write_xlsx_values(dir.file("again.xlsx"), {{"表一", {row, {}, {std::string("last")}}}, {"Sheet", {}}});
    // The two files differ in name and moment of writing, so neither may find its way into the
    // output.
    EXPECT_EQ(read_all(dir.file("values.xlsx")), read_all(dir.file("again.xlsx")));
    // what a workbook cannot hold is refused, and nothing is left
    for (const std::vector<XlsxValueSheet>& bad : std::vector<std::vector<XlsxValueSheet>>{
             {{"a/b", {}}},
             {{"a", {}}, {"A", {}}},
             {{"wide", {std::vector<CellValue>(16385, 1.0)}}},
             {{"long", {{std::string(32768, 'x')}}}},
         }) {
        // In order: a slash in a sheet name, two names that differ only in case, a row one cell
        // over the limit of 16384 columns, and a text one character over the limit of 32767.
        EXPECT_THROW(write_xlsx_values(dir.file("bad.xlsx"), bad), Error) << bad.front().name;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad.xlsx"));
        // The name with .part added must be absent too, so a refused write leaves neither file
        // behind.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad.xlsx.part"));
    }
}

TEST(XlsxReader, NotAWorkbook)
{
    TempDir dir;
    dir.write("text.xlsx", "plain text");
    // The constructor itself throws, before a sheet is asked for, both for bytes that are no zip
    // and for a path without a file.
    EXPECT_THROW(XlsxReader(dir.file("text.xlsx")), Error);
    EXPECT_THROW(XlsxReader(dir.file("missing.xlsx")), Error);
}

TEST(XlsxReader, SheetTextIsReadAsAnXmlParserReadsIt)
{
    TempDir dir;
    // a sheet written by hand: a namespace prefix, entities, CR LF in text, rich text with a
    // phonetic run, CDATA, a comment, a formula with its value, a self-closing cell, a cell
    // without a reference, an error, and rows long enough to cross the reader's pieces, some of
    // them with a text, a CDATA section or a comment that crosses one piece whole
    const char* script = R"(
import zipfile
text = lambda r: 'L' * 400000 if 30000 <= r < 30005 else '<![CDATA[' + 'D' * 300000 + ']]>' if 45000 <= r < 45003 else 'w' * (r % 50)
rows = ''.join(('<!--' + 'c' * 300000 + '-->' if r % 20000 == 0 else '') + '<x:row r="%d"><x:c r="A%d" t="inlineStr"><x:is><x:t>%s</x:t></x:is></x:c><x:c r="B%d"><x:v>%d</x:v></x:c></x:row>' % (r, r, text(r), r, r) for r in range(10, 60010))
sheet = ('<?xml version="1.0" encoding="UTF-8"?>\n<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
  '<x:sheetData><!-- made by hand -->'
  '<x:row r="1"><x:c r="A1" t="inlineStr"><x:is><x:t>a &amp; b &lt;c&gt; &#x4E2D;&#25991;</x:t></x:is></x:c>'
  '<x:c r="B1" t="inlineStr"><x:is><x:r><x:t>甲</x:t></x:r><x:rPh><x:t>ignored</x:t></x:rPh><x:r><x:rPr/><x:t xml:space="preserve"> 乙</x:t></x:r></x:is></x:c>'
  '<x:c r="C1" t="str"><x:f>A1&amp;B1</x:f><x:v>line1\r\nline2</x:v></x:c><x:c r="D1" s="1"/><x:c><x:v>7</x:v></x:c></x:row>'
  '<x:row r="3"><x:c r="B3" t="inlineStr"><x:is><x:t><![CDATA[<raw> & text]]></x:t></x:is></x:c><x:c r="C3" t="e"><x:v>#DIV/0!</x:v></x:c>'
  '<x:c r="D3" t="s"><x:v>0</x:v></x:c></x:row>' + rows + '</x:sheetData></x:worksheet>')
z = zipfile.ZipFile('hand.xlsx', 'w', zipfile.ZIP_DEFLATED)
z.writestr('[Content_Types].xml', '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
z.writestr('xl/workbook.xml', '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>')
z.writestr('xl/sharedStrings.xml', '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>shared</t></si></sst>')
z.writestr('xl/worksheets/sheet1.xml', sheet)
z.close()
)";
    dir.write("make.py", script);
    ASSERT_EQ(dir.run("/usr/bin/python3 make.py"), 0);
    const XlsxSheetData s = XlsxReader(dir.file("hand.xlsx")).sheet(0);
    // The generated rows run from 10 to 60009, so the last row number sets the size; row 2 and
    // rows 4 to 9 are empty entries.
    ASSERT_EQ(s.rows.size(), 60009u);
    // A1 to D1 and the cell without a reference. D1 has a style but no value and still takes a
    // place.
    ASSERT_EQ(s.rows[0].size(), 5u);
    // Named, hexadecimal and decimal references are all decoded: 4E2D in hexadecimal is 中, 25991
    // in decimal is 文.
    EXPECT_EQ(std::get<std::string>(s.rows[0][0]), "a & b <c> 中文");
    // The runs of a rich text are joined and the space at the start of the second is kept; the
    // phonetic run between them adds nothing.
    EXPECT_EQ(std::get<std::string>(s.rows[0][1]), "甲 乙");
    // The cached value is read, not the formula, and CR LF in the text becomes a single LF as XML
    // prescribes.
    EXPECT_EQ(std::get<std::string>(s.rows[0][2]), "line1\nline2");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(s.rows[0][3]));
    EXPECT_EQ(std::get<double>(s.rows[0][4]), 7.0);  // placed after the cell before it
    EXPECT_TRUE(s.rows[1].empty());
    EXPECT_EQ(std::get<std::string>(s.rows[2][1]), "<raw> & text");
    // An error cell comes back as its text, not as a number or an empty cell.
    EXPECT_EQ(std::get<std::string>(s.rows[2][2]), "#DIV/0!");
    // The cell holds index 0 into the shared strings. The relationships of this package do not
    // mention that part, so it has to be found at its usual place, xl/sharedStrings.xml.
    EXPECT_EQ(std::get<std::string>(s.rows[2][3]), "shared");
    // Index 9 is row 10, the first generated one; index r always stands for row r + 1.
    for (size_t r = 9; r < s.rows.size(); ++r) {
        ASSERT_EQ(s.rows[r].size(), 2u) << r;
        // texts, CDATA sections and comments longer than what a piece lends the one before
        const bool long_text = r + 1 >= 30000 && r + 1 < 30005, long_cdata = r + 1 >= 45000 && r + 1 < 45003;
        // Mirrors text(r) in the script: index 29999 is row 30000 and expects 400000 letters,
        // while index 56 is row 57 and expects 57 % 50 = 7. Row 50 expects none, and must still be
        // an empty text: std::get would throw on an empty cell.
        const std::string expected = long_text    ? std::string(400000, 'L')
                                     : long_cdata ? std::string(300000, 'D')
                                                  : std::string((r + 1) % 50, 'w');
        ASSERT_EQ(std::get<std::string>(s.rows[r][0]), expected) << r;
        // The number repeats the row number, so a row lost or shifted at a piece's border shows
        // here even where the texts are alike.
        ASSERT_EQ(std::get<double>(s.rows[r][1]), static_cast<double>(r + 1)) << r;
    }
}

namespace {

// A workbook of one sheet whose XML is `sheet`, made by python's zipfile; `stored`: not
// compressed, so that its bytes can be changed in place.
std::string hand_workbook(const TempDir& dir, const std::string& name, const std::string& sheet, bool stored = false)
{
    // The XML goes through a file read as bytes, which spares it any quoting for the shell or
    // python. File names derive from `name`, so two workbooks in one folder need different names.
    dir.write(name + ".sheet", sheet);
    // The package has no shared strings part, so texts in `sheet` must be inline or of type str.
    dir.write("wrap.py",
              "import sys, zipfile\n"
              "z = zipfile.ZipFile(sys.argv[1] + '.xlsx', 'w', zipfile.ZIP_STORED if sys.argv[2] == 'stored' else "
              "zipfile.ZIP_DEFLATED)\n"
              "z.writestr('xl/workbook.xml', '<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" "
              "r:id=\"rId1\"/></sheets></workbook>')\n"
              "z.writestr('xl/_rels/workbook.xml.rels', '<Relationships><Relationship Id=\"rId1\" "
              "Target=\"worksheets/sheet1.xml\"/></Relationships>')\n"
              "z.writestr('xl/worksheets/sheet1.xml', open(sys.argv[1] + '.sheet', 'rb').read())\n"
              "z.close()\n");
    // EXPECT and not ASSERT: the fatal form returns without a value, which a function returning a
    // string does not allow.
    EXPECT_EQ(dir.run("/usr/bin/python3 wrap.py " + name + (stored ? " stored" : " deflated")), 0);
    return dir.file(name + ".xlsx");
}

// Changes the first `from` in a stored workbook's bytes into `to`, of the same length: the
// entry's checksum no longer matches its bytes.
void damage(const std::string& path, const std::string& from, const std::string& to)
{
    std::string bytes = test::read_all(path);
    const size_t at = bytes.find(from);
    // A fatal failure leaves this function only; the calling test goes on with the file unchanged.
    ASSERT_NE(at, std::string::npos);
    // Equal length matters because the zip directory records sizes and offsets, which would no
    // longer fit if bytes moved.
    bytes.replace(at, from.size(), to);
    // The temporary stream closes at the end of the statement, so the bytes are on file before a
    // reader opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

TEST(XlsxReader, OnlyAnElementsFirstTextCountsAndCdataIsLiteral)
{
    // The rule behind the cases: an element's value is its first own piece of text. A comment, a
    // processing instruction, a child element or the end of a CDATA section ends that piece, and
    // what follows is dropped. Text inside a child does not count, so "inner" is passed over for
    // "b". An ampersand that starts no entity stays as it is.
    struct Case {
        const char* cell;
        const char* text;
    } cases[] = {
        {"<c t=\"str\"><v>12<!--c-->34</v></c>", "12"},
        {"<c t=\"str\"><v><!--c-->34</v></c>", "34"},
        {"<c t=\"str\"><v>abc<?x?>def</v></c>", "abc"},
        {"<c t=\"inlineStr\"><is><t><![CDATA[AT&amp;T]]>y</t></is></c>", "AT&amp;T"},
        {"<c t=\"inlineStr\"><is><t>a<x/>b</t></is></c>", "a"},
        {"<c t=\"inlineStr\"><is><t><x>inner</x>b</t></is></c>", "b"},
        {"<c t=\"inlineStr\"><is><t>R&D &amp; X</t></is></c>", "R&D & X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        // A new folder for each case, since the workbook is named w each time.
        TempDir dir;
        const std::string path = hand_workbook(
            dir, "w", std::string("<worksheet><sheetData><row r=\"1\">") + c.cell + "</row></sheetData></worksheet>");
        const XlsxSheetData s = XlsxReader(path).sheet(0);
        ASSERT_EQ(s.rows.size(), 1u);
        ASSERT_EQ(s.rows[0].size(), 1u);
        EXPECT_EQ(std::get<std::string>(s.rows[0][0]), c.text);
    }
}

TEST(XlsxReader, ASheetCutShortOrMalformedIsAnError)
{
    // In order: no XML at all, an end after complete rows with the outer elements still open, a
    // cell never closed, a closing tag too many, and an end in the middle of a tag.
    const char* const sheets[] = {
        "",
        "<worksheet><sheetData><row r=\"1\"><c><v>1</v></c></row><row r=\"2\"><c><v>2</v></c>",
        "<worksheet><sheetData><row r=\"1\"><c><v>1</v></row></sheetData></worksheet>",
        "<worksheet><sheetData></sheetData></worksheet></worksheet>",
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"",
    };
    for (const char* sheet : sheets) {
        SCOPED_TRACE(sheet);
        TempDir dir;
        const std::string path = hand_workbook(dir, "w", sheet);
        // Built outside EXPECT_THROW on purpose: the package is sound and must open, and the error
        // belongs to reading the sheet.
        XlsxReader reader(path);
        EXPECT_THROW(reader.sheet(0), Error);
    }
}

TEST(XlsxReader, ANumberIsReadAsTheCLibraryReadsIt)
{
    // These are the rules of strtod: leading space and a plus sign are accepted, hexadecimal is
    // understood, and reading stops at the first character that does not fit, so "7abc" is 7. Too
    // large gives infinity, too small here gives 0, and text without a number, such as "+-5",
    // gives 0.
    const struct {
        const char* v;
        double number;
    } cases[] = {
        {"2.5", 2.5},  {" 5", 5.0},         {"+5", 5.0},     {"-0.25", -0.25},  {"1e3", 1000.0}, {"0x1A", 26.0},
        {"7abc", 7.0}, {"1e400", HUGE_VAL}, {"1e-400", 0.0}, {"inf", HUGE_VAL}, {"", 0.0},       {"+-5", 0.0},
    };
    std::string cells;
    // The cells carry no reference and so fill the columns in order, which makes index i of
    // `cases` also the column.
    for (size_t i = 0; i < std::size(cases); ++i) cells += std::string("<c><v>") + cases[i].v + "</v></c>";
    TempDir dir;
    const std::string path = hand_workbook(
        dir, "w", "<worksheet><sheetData><row r=\"1\">" + cells + "<c><v/></c></row></sheetData></worksheet>");
    const XlsxSheetData s = XlsxReader(path).sheet(0);
    ASSERT_EQ(s.rows.size(), 1u);
    ASSERT_EQ(s.rows[0].size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(std::get<double>(s.rows[0][i]), cases[i].number) << cases[i].v;
    // A v element without content counts as the number 0, unlike a cell with no v element, which
    // stays empty.
    EXPECT_EQ(std::get<double>(s.rows[0].back()), 0.0);  // an empty value
}

TEST(XlsxReader, ASheetWhoseChecksumDoesNotMatchIsDamaged)
{
    TempDir dir;
    const std::string path = hand_workbook(
        dir, "w", "<worksheet><sheetData><row r=\"1\"><c><v>7</v></c></row></sheetData></worksheet>", true);
    // The XML remains well formed and 8 is as good a value as 7, so nothing but the checksum can
    // reveal the change.
    damage(path, "<v>7</v>", "<v>8</v>");
    XlsxReader reader(path);
    EXPECT_THROW(reader.sheet(0), Error);
}

TEST(XlsxReader, ALargeSheetIsUnpackedBesideItsReading)
{
    // a sheet of some megabytes is unpacked on a second thread (with two processors): every row
    // comes, in order; a reading stopped by its visitor ends; a damaged entry still fails, after
    // the rows before the damage (the checksum is found wrong at the entry's end)
    TempDir dir;
    std::string sheet = "<worksheet><sheetData>";
    for (int i = 0; i < 60000; ++i) {
        const std::string n = std::to_string(i);
        // Row i + 1 holds the value i, which equals the index the visitor receives and lets each
        // row be checked against itself.
        sheet += "<row r=\"" + std::to_string(i + 1) + "\"><c><v>" + n + "</v></c><c t=\"inlineStr\"><is><t>text " + n +
                 "</t></is></c></row>";
    }
    sheet += "</sheetData></worksheet>";
    XlsxReader reader(hand_workbook(dir, "deflated", sheet));
    long count = 0, wrong = 0;
    reader.for_each_row(0, [&](long row, std::vector<CellValue>& cells) {
        // Comparing with `count` catches gaps and wrong order. The size is tested before the cells
        // are indexed, and || stops at the first mismatch.
        wrong += row != count || cells.size() != 2 || cells[0] != CellValue(static_cast<double>(row)) ||
                 cells[1] != CellValue("text " + std::to_string(row));
        ++count;
    });
    EXPECT_EQ(count, 60000);
    EXPECT_EQ(wrong, 0);

    count = 0;
    // The same reader reads the sheet a second time, from its start. The visitor's exception must
    // come through to the caller.
    EXPECT_THROW(reader.for_each_row(0,
                                     [&](long, std::vector<CellValue>&) {
                                         if (++count == 100) throw Error("stop");
                                     }),
                 Error);
    // No further row may be handed over once the visitor has thrown.
    EXPECT_EQ(count, 100);

    count = 0;
    const std::string stored = hand_workbook(dir, "stored", sheet, true);
    // Row 59991 is among the last ten, so nearly the whole sheet precedes the damage.
    damage(stored, "<v>59990</v>", "<v>59991</v>");
    XlsxReader damaged(stored);
    // Caught by hand rather than with EXPECT_THROW, so that the message can be checked: it must
    // say that the workbook is damaged.
    try {
        damaged.for_each_row(0, [&](long, std::vector<CellValue>&) { ++count; });
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("工作簿已损坏"), std::string::npos) << e.what();
    }
    // Rows already handed over are not taken back, so a visitor's results can be relied on only
    // after for_each_row has returned normally.
    EXPECT_GE(count, 59000);
}

namespace {

// Writes the parts in the order given. Each entry is announced with its byte count before its
// bytes follow, and the final close is checked as well, since a zip's directory comes at its end.
void write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts)
{
    ZipWriter out(path, "");
    ASSERT_TRUE(out.is_open());
    for (const auto& [name, text] : parts) {
        ASSERT_TRUE(out.add(name, static_cast<long long>(text.size()), 0, false));
        ASSERT_TRUE(out.write(text.data(), text.size()));
    }
    ASSERT_TRUE(out.close());
}

}  // namespace

TEST(XlsxReader, PartsAreFoundThroughTheRelationshipsWhereverTheyLie)
{
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    // Used twice: as the namespace of r:id and as the stem of the relationship types, such as the
    // one ending in /worksheet.
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string rels_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
    const std::string workbook = "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel +
                                 "\"><sheets><sheet name=\"甲\" sheetId=\"1\" r:id=\"a\"/>"
                                 "<sheet name=\"乙\" sheetId=\"2\" r:id=\"b\"/></sheets></workbook>";
    // Both sheets share this XML. A1 points to shared string 0, so a wrong path to the strings
    // shows up as well as a wrong path to a sheet.
    const std::string sheet = "<worksheet xmlns=\"" + ns +
                              "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>2</v></c>"
                              "</row></sheetData></worksheet>";
    const std::string strings = "<sst xmlns=\"" + ns + "\"><si><t>估值</t></si></sst>";
    // Targets count from the workbook's folder unless they start with a slash. With the workbook
    // in Books, s/One.xml leads to Books/s/one.xml, ../other/two.xml to other/two.xml, and
    // /Books/Strings.xml from the root to books/strings.xml, letter case aside.
    auto workbook_rels = [&](const std::string& sheet_a, const std::string& sheet_b, const std::string& shared) {
        return "<Relationships xmlns=\"" + rels_ns + "\"><Relationship Id=\"a\" Type=\"" + rel +
               "/worksheet\" Target=\"" + sheet_a + "\"/><Relationship Id=\"b\" Type=\"" + rel +
               "/worksheet\" Target=\"" + sheet_b + "\"/><Relationship Id=\"s\" Type=\"" + rel +
               "/sharedStrings\" Target=\"" + shared + "\"/></Relationships>";
    };
    TempDir dir;
    // the main document named by the package, in a folder of its own, its parts spelt in
    // another case and reached by a relative path, an absolute one and one that climbs
    write_zip(dir.file("moved.xlsx"),
              {{"_rels/.rels", "<Relationships xmlns=\"" + rels_ns + "\"><Relationship Id=\"r\" Type=\"" + rel +
                                   "/officeDocument\" Target=\"/Books/Main.xml\"/></Relationships>"},
               {"Books/Main.xml", workbook},
               {"Books/_rels/Main.xml.rels", workbook_rels("s/One.xml", "../other/two.xml", "/Books/Strings.xml")},
               {"Books/s/one.xml", sheet},
               {"other/two.xml", sheet},
               {"books/strings.xml", strings}});
    // no package relationships: the usual place of the workbook
    write_zip(dir.file("plain.xlsx"),
              {{"xl/workbook.xml", workbook},
               {"xl/_rels/workbook.xml.rels",
                workbook_rels("worksheets/sheet1.xml", "worksheets/sheet2.xml", "sharedStrings.xml")},
               {"xl/worksheets/sheet1.xml", sheet},
               {"xl/worksheets/sheet2.xml", sheet},
               {"xl/sharedStrings.xml", strings}});
    // Both layouts must give the same names and cells, so where the parts lie has no effect on the
    // result.
    for (const char* name : {"moved.xlsx", "plain.xlsx"}) {
        XlsxReader reader(dir.file(name));
        EXPECT_EQ(reader.sheet_names(), (std::vector<std::string>{"甲", "乙"})) << name;
        for (size_t i = 0; i < 2; ++i) {
            const auto rows = reader.sheet(i).rows;
            ASSERT_EQ(rows.size(), 1u) << name;
            EXPECT_EQ(rows[0], (std::vector<CellValue>{std::string("估值"), 2.0})) << name;
        }
    }
}
