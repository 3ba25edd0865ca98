// Reading newer workbooks, ours and one made by another program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "formats/xlsx_reader.h"
#include "formats/xlsx_writer.h"
#include "support/temp_dir.h"
#include "util/exception.h"

using namespace tavrin;
using tavrin::test::TempDir;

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
    ASSERT_EQ(dir.run("/usr/bin/python3 make.py"), 0);
    XlsxReader r(dir.file("made.xlsx"));
    EXPECT_EQ(r.sheet_names(), (std::vector<std::string>{"持仓", "第二"}));
    XlsxSheetData s = r.sheet(0);
    ASSERT_EQ(s.rows.size(), 3u);
    ASSERT_EQ(s.rows[0].size(), 4u);
    EXPECT_EQ(std::get<std::string>(s.rows[0][0]), "代码");
    EXPECT_EQ(std::get<double>(s.rows[0][1]), 1.5);
    EXPECT_EQ(std::get<double>(s.rows[0][2]), 1.0);
    EXPECT_EQ(std::get<double>(s.rows[0][3]), 44223.0);  // serial day of 2021-01-27
    EXPECT_TRUE(s.rows[1].empty());  // a row without cells
    EXPECT_EQ(s.columns(), 4u);
    EXPECT_EQ(std::get<double>(s.rows[2][2]), 42.0);
    EXPECT_EQ(std::get<std::string>(r.sheet(1).rows[1][1]), "x");
    EXPECT_THROW(r.sheet(2), Error);
}

TEST(XlsxReader, ReadsWhatTheWriterWrites)
{
    TempDir dir;
    write_xlsx(dir.file("ours.xlsx"), {{"一", {{"a", "", "c"}, {"100"}}}, {"Sheet", {}}});
    XlsxReader r(dir.file("ours.xlsx"));
    XlsxSheetData s = r.sheet(0);
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(std::get<std::string>(s.rows[0][2]), "c");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(s.rows[0][1]));
    EXPECT_EQ(std::get<std::string>(s.rows[1][0]), "100");  // written as text
    EXPECT_TRUE(r.sheet(1).rows.empty());
    EXPECT_EQ(column_of("AB12"), 27);
    EXPECT_EQ(column_of("12"), -1);
}

TEST(XlsxReader, NotAWorkbook)
{
    TempDir dir;
    dir.write("text.xlsx", "plain text");
    EXPECT_THROW(XlsxReader(dir.file("text.xlsx")), Error);
    EXPECT_THROW(XlsxReader(dir.file("missing.xlsx")), Error);
}
