// Reading legacy workbooks made by another program, checked against another reader.
#include <gtest/gtest.h>

#include <cstdlib>

#include "formats/xls_reader.h"
#include "support/temp_dir.h"
#include "util/exception.h"

using namespace tavrin;
using tavrin::test::read_all;
using tavrin::test::TempDir;

namespace {

// One line per cell, in a form both readers can give: sheet!row,col=value.
std::string dump(const XlsReader& r)
{
    std::string out;
    for (size_t s = 0; s < r.sheet_names().size(); ++s) {
        XlsxSheetData sheet = r.sheet(s);
        // Row and column numbers start at 0, as they do in xlrd, so the lines of both dumps can be
        // compared directly.
        for (size_t row = 0; row < sheet.rows.size(); ++row)
            for (size_t col = 0; col < sheet.rows[row].size(); ++col) {
                const CellValue& v = sheet.rows[row][col];
                // The Python script skips cell types 0 and 6, empty and blank, so gaps have to be
                // left out here as well.
                if (std::holds_alternative<std::monostate>(v)) continue;
                out += sheet.name + "!" + std::to_string(row) + "," + std::to_string(col) + "=";
                if (auto t = std::get_if<std::string>(&v)) out += *t;
                else {
                    char buf[64];
                    // Must stay the same format as in the Python script; ten digits still print
                    // 123456789 in full.
                    std::snprintf(buf, sizeof buf, "%.10g", std::get<double>(v));
                    out += buf;
                }
                out += "\n";
            }
    }
    return out;
}

}  // namespace

TEST(XlsReader, AgreesWithXlrdOnAWorkbookMadeByXlwt)
{
    TempDir dir;
    // The first sheet mixes text, numbers, a boolean and a date and leaves gaps, such as column 3
    // of the second row. The second sheet adds 4000 different strings and the halves from 0 to
    // 1999.5.
    dir.write("make.py",
              "import xlwt,datetime\n"
              "wb=xlwt.Workbook(encoding='utf-8')\n"
              "ws=wb.add_sheet('估值表')\n"
              "ws.write(0,0,'科目代码'); ws.write(0,1,1.25); ws.write(0,2,True); ws.write(0,3,-42)\n"
              "ws.write(1,0,datetime.date(2021,1,27),xlwt.easyxf(num_format_str='YYYY-MM-DD'))\n"
              "ws.write(1,2,123456789); ws.write(1,4,'x'*300)\n"
              "big=wb.add_sheet('second')\n"
              "for i in range(4000): big.write(i,0,'证券名称%d 甲银行理财'%i); big.write(i,1,i*0.5)\n"
              "wb.save('made.xls')\n");
    // Writes the same sheet!row,col=value lines as dump, in the same order of sheets, rows and
    // columns. Cell type 1 is text; the others go through the number format, so True becomes 1.
    dir.write("oracle.py",
              "import xlrd\n"
              "wb=xlrd.open_workbook('made.xls')\n"
              "out=open('xlrd.txt','w',encoding='utf-8')\n"
              "for s in wb.sheets():\n"
              "  for r in range(s.nrows):\n"
              "    for c in range(s.ncols):\n"
              "      cell=s.cell(r,c)\n"
              "      if cell.ctype in (0,6): continue\n"
              "      v=cell.value if cell.ctype==1 else '%.10g'%cell.value\n"
              "      out.write('%s!%d,%d=%s\\n'%(s.name,r,c,v))\n");
    // Needs python3 with xlwt and xlrd installed. The second script runs only if the first
    // succeeds, and a failure of either ends the test before a missing file is read.
    ASSERT_EQ(dir.run("/usr/bin/python3 make.py && /usr/bin/python3 oracle.py"), 0);
    XlsReader r(dir.file("made.xls"));
    EXPECT_EQ(r.biff_version(), 8);
    EXPECT_EQ(r.sheet_names(), (std::vector<std::string>{"估值表", "second"}));
    EXPECT_EQ(dump(r), read_all(dir.file("xlrd.txt")));
    auto rows = read_xls(dir.file("made.xls"));
    // Day 44197 is 2021-01-01, and 26 days later is 2021-01-27, the date written above.
    EXPECT_EQ(std::get<double>(rows[1][0]), 44223.0);  // the date's serial day
    EXPECT_EQ(std::get<double>(rows[0][2]), 1.0);  // true
}

TEST(XlsReader, NotAWorkbook)
{
    TempDir dir;
    dir.write("text.xls", "plain text, not a compound document");
    // One file exists with the wrong content and the other does not exist; both must fail in the
    // constructor with the project's own Error type.
    EXPECT_THROW(XlsReader(dir.file("text.xls")), Error);
    EXPECT_THROW(XlsReader(dir.file("missing.xls")), Error);
}
