// Legacy workbooks we write, read back by xlrd and by our own reader.
#include <gtest/gtest.h>

#include <cstdlib>

#include "formats/xls_reader.h"
#include "formats/xls_writer.h"
#include "support/temp_dir.h"

using namespace tavrin;
using tavrin::test::read_all;
using tavrin::test::TempDir;

// Writes one workbook and reads it back twice, first with xlrd and then with the project's own
// reader. The xlrd pass shows that an independent program accepts the file, which a writer and
// reader sharing the same mistake could not show.
TEST(XlsWriter, XlrdReadsEverySheetAndCell)
{
    TempDir dir;
    std::vector<XlsSheet> sheets = {
        {"估值表", {{std::string("科目"), 1.5, CellValue{}}, {CellValue{}, std::string("甲😀"), -2.0}}},
        {"big", {}},
        {"Sheet", {}}};
    // many strings, one of them longer than a record, so that the string table continues
    for (int i = 0; i < 3000; ++i)
        sheets[1].rows.push_back({std::string("证券名称") + std::to_string(i), static_cast<double>(i)});
    // Lands at row index 3000, after the 3000 numbered rows 0 to 2999, which gives the 3001 rows
    // expected from xlrd.
    sheets[1].rows.push_back({std::string(9000, 'L')});
    write_xls(dir.file("out.xls"), sheets);
    dir.write(
        "check.py",
        "import xlrd\n"
        "wb=xlrd.open_workbook('out.xls')\n"
        "out=open('xlrd.txt','w',encoding='utf-8')\n"
        "out.write('|'.join(wb.sheet_names())+'\\n')\n"
        "s=wb.sheet_by_index(0)\n"
        "out.write(repr([s.row_values(r) for r in range(s.nrows)])+'\\n')\n"
        "b=wb.sheet_by_index(1)\n"
        "out.write('%d %s %s %d\\n'%(b.nrows,b.cell_value(2999,0),b.cell_value(2999,1),len(b.cell_value(3000,0))))\n");
    ASSERT_EQ(dir.run("/usr/bin/python3 check.py"), 0);
    EXPECT_EQ(read_all(dir.file("xlrd.txt")),
              "估值表|big|Sheet\n[['科目', 1.5, ''], ['', '甲😀', -2.0]]\n3001 证券名称2999 2999.0 9000\n");

    XlsReader ours(dir.file("out.xls"));
    EXPECT_EQ(ours.sheet_names(), (std::vector<std::string>{"估值表", "big", "Sheet"}));
    // The text is plain ASCII, so 9000 characters are also 9000 bytes; a part lost where the
    // string continues would change the size.
    EXPECT_EQ(std::get<std::string>(ours.sheet(1).rows[3000][0]).size(), 9000u);
}
