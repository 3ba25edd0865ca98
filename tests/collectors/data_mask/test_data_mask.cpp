// Data masking of text files and newer workbooks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "collectors/data_mask/data_mask.h"
#include "formats/archive.h"
#include "formats/xlsx_reader.h"
#include "formats/xlsx_writer.h"
#include "formats/zip_container.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/codec.h"

using namespace tavrin;
using tavrin::test::LogCapture;
using tavrin::test::read_all;
using tavrin::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Turns the UTF-8 literals of this source into GB18030 bytes, both for input files and for the
// expected output.
std::string gb(const std::string& s) { return encode_text(s, "GB18030", true); }

// Prints each row as the sheet name, a colon and the cells joined by commas. Cells go through str,
// so the number 100 and the text "100" look alike here; a test that must tell them apart needs
// XlsxReader instead. A sheet without rows prints nothing.
std::string cells_of(const fs::path& file)
{
    const TempDir listing;
    // The script is passed in shell double quotes and the paths in single quotes, so neither the
    // Python code nor a path may contain the quote that encloses it.
    std::string cmd =
        "/usr/bin/python3 -c \"import openpyxl,sys\n"
        "wb=openpyxl.load_workbook(sys.argv[1])\n"
        "for ws in wb.worksheets:\n"
        "    for row in ws.iter_rows(values_only=True): print(ws.title+':'+','.join('' if v is None else str(v) for v "
        "in row))\n"
        "\" '" +
        file.string() + "' > '" + listing.file("cells.txt") + "'";
    // This text contains no masked word either, so a test that only looked for the absence of a
    // word would pass on an unreadable workbook. The tests also look for text that must remain.
    if (std::system(cmd.c_str()) != 0) return "(unreadable)";
    return read_all(listing.file("cells.txt"));
}

}  // namespace

// Valid UTF-8 can also be valid GB18030 with other characters. Read that way, the sensitive word
// would not be found and would stay in the copy, so UTF-8 must win when both readings work.
TEST(DataMask, Utf8TextIsReadAsUtf8EvenWhenItsBytesAlsoDecodeAsGb18030)
{
    TempDir dir(true);
    const std::string utf8 = "银行托管报告,银行托管\n";
    // Guards the premise: if these bytes stopped decoding as GB18030, the test would pass without
    // trying the ambiguous case.
    ASSERT_NO_THROW(decode_text(utf8, "GB18030", true));  // other words, but it decodes
    dir.write("a.csv", utf8);
    // Both occurrences of 银行 go, so 银行托管报告,银行托管 becomes 托管报告,托管. The line end changes from LF to
    // CRLF.
    ASSERT_TRUE(DataMask().transfer(dir.file("a.csv"), dir.file("a_out.csv"), {"银行"}));
    EXPECT_EQ(read_all(dir.file("a_out.csv")), "托管报告,托管\r\n");  // the word is gone, the text stays UTF-8
    dir.write("b.txt", gb("银行托管\n"));  // GB18030 text is read as before
    ASSERT_TRUE(DataMask().transfer(dir.file("b.txt"), dir.file("b_out.txt"), {"银行"}));
    EXPECT_EQ(read_all(dir.file("b_out.txt")), gb("托管\r\n"));
}

// The files are named f0, f1 and so on without an extension, so the content alone decides. The
// signature has to stand at the very first byte: a leading space or a byte order mark before the
// markup makes the file plain text, and so does an empty file.
TEST(DataMask, FileFormatsByFirstBytes)
{
    TempDir dir(true);
    struct Case {
        // Given with an explicit length where the bytes include a zero, since building a string
        // from a plain literal stops at the first zero.
        std::string bytes;
        FileFormat expected;
    } cases[] = {{std::string("\xD0\xCF\x11\xE0", 4), FileFormatXLS},
                 {"PK\x03\x04", FileFormatXLSX},
                 {std::string("\x09\x04\x00", 3), FileFormatExcel2},
                 {"<html><body>", FileFormatHTML},
                 {"<?xml version", FileFormatXML},
                 {" <html", FileFormatTxt},
                 {"", FileFormatTxt},
                 {"\xEF\xBB\xBF<?xml", FileFormatTxt}};
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "f" + std::to_string(n++);
        dir.write(name, c.bytes);
        // The name tells which case failed: f0 is the first entry of the table and f7 the last.
        EXPECT_EQ(get_file_format(dir.file(name)), c.expected) << name;
    }
}

// Each word is removed from what the words before it have left. From "abc", removing "b" leaves
// "ac", which the second word then matches; in the opposite order "ac" would match nothing and
// "ac" would remain.
TEST(DataMask, WordsAreRemovedInOrder)
{
    EXPECT_EQ(DataMask::mask_word("abc", {"b", "ac"}), "");
    // An empty word in the list is passed over and does not stop the words after it.
    EXPECT_EQ(DataMask::mask_word("甲银行与乙公司", {"甲银行", "", "乙公司"}), "与");
    ConditionDataMask row;
    // The setting is one text split at semicolons. The empty piece between two semicolons is kept,
    // so joining the list again gives exactly the stored text.
    row.set("sensitive_word", Value("甲银行;;乙公司"));
    EXPECT_EQ(row.sensitive_words, (std::vector<std::string>{"甲银行", "", "乙公司"}));
    EXPECT_EQ(row.sensitive_word(), "甲银行;;乙公司");
}

// The copy is written in the code page the input was read in, while each LF becomes CRLF. For html
// and xml the code page comes from a declaration in the text, so the cases here cover one without
// a declaration, one with it and one that is refused.
TEST(DataMask, TextFilesKeepTheirCodePageAndGetCrLf)
{
    TempDir dir(true);
    DataMask mask;
    // A word that fills a whole field leaves the field empty but keeps its comma: "乙公司,100"
    // becomes ",100", so the columns do not shift.
    dir.write("a.csv", gb("客户,甲银行\n乙公司,100\n"));
    ASSERT_TRUE(mask.transfer(dir.file("a.csv"), dir.file("a_out.csv"), {"甲银行", "乙公司"}));
    EXPECT_EQ(read_all(dir.file("a_out.csv")), gb("客户,\r\n,100\r\n"));

    LogCapture logs;
    // The xml header names no encoding. That is worth a warning but no failure: the text is read
    // as UTF-8 and still masked.
    dir.write("b.xml", "<?xml version=\"1.0\"?>\n<r>甲银行</r>\n");
    ASSERT_TRUE(mask.transfer(dir.file("b.xml"), dir.file("b_out.xml"), {"甲银行"}));
    EXPECT_EQ(read_all(dir.file("b_out.xml")), "<?xml version=\"1.0\"?>\r\n<r></r>\r\n");
    EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL, "html/xml文件未明确标识编码:" + dir.file("b.xml")));

    // The charset stands on the second line, after the start of the page. The paragraph is encoded
    // to match it, and the copy must come out in GB2312 again.
    dir.write("c.html", "<html>\n<meta charset=gb2312\">\n" + encode_text("<p>甲银行报告</p>\n", "GB2312", true));
    ASSERT_TRUE(mask.transfer(dir.file("c.html"), dir.file("c_out.html"), {"甲银行"}));
    EXPECT_EQ(read_all(dir.file("c_out.html")),
              "<html>\r\n<meta charset=gb2312\">\r\n" + encode_text("<p>报告</p>\r\n", "GB2312", true));

    // A page that opens with a DOCTYPE counts as unsupported: transfer returns false, logs the
    // input's path and leaves no output file behind.
    dir.write("d.htm", "<!DOCTYPE html>\n<p>x</p>\n");
    EXPECT_FALSE(mask.transfer(dir.file("d.htm"), dir.file("d_out.htm"), {"x"}));
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "不支持的格式: " + dir.file("d.htm")));
    EXPECT_FALSE(fs::exists(dir.path() / "d_out.htm"));
}

TEST(DataMask, NewerWorkbooksAreMaskedCellByCellAndKeepTheRest)
{
    TempDir dir(true);
    // The second sheet has no rows. It adds no line to the listing, so the expected text below
    // names 估值表 alone.
    write_xlsx(dir.file("book.xlsx"),
               {{"估值表", {{"科目", "名称"}, {"1102", "甲银行理财"}, {"乙公司", "100"}}}, {"Sheet", {}}});
    DataMask mask;
    ASSERT_TRUE(mask.transfer(dir.file("book.xlsx"), dir.file("masked.xlsx"), {"甲银行", "乙公司"}));
    // A cell that held nothing but a word becomes empty and its neighbour stays in place: 乙公司 and
    // 100 turn into an empty cell and 100.
    EXPECT_EQ(cells_of(dir.file("masked.xlsx")), "估值表:科目,名称\n估值表:1102,理财\n估值表:,100\n");

    // a newer workbook named .xls: the input takes .xlsx, the copy keeps the .xls name
    fs::copy_file(dir.path() / "book.xlsx", dir.path() / "old.xls");
    // This call changes the input folder too: the source file itself is renamed, so a caller that
    // keeps the old path will no longer find it.
    ASSERT_TRUE(mask.transfer(dir.file("old.xls"), dir.file("old_masked.xls"), {"甲银行"}));
    EXPECT_FALSE(fs::exists(dir.path() / "old.xls"));
    EXPECT_TRUE(fs::exists(dir.path() / "old.xlsx"));
    // The format is judged by content, so the copy is still recognised as a newer workbook under
    // its .xls name.
    EXPECT_EQ(get_file_format(dir.file("old_masked.xls")), FileFormatXLSX);
    fs::copy_file(dir.path() / "old_masked.xls", dir.path() / "check.xlsx");  // the reader goes by the extension
    EXPECT_NE(cells_of(dir.file("check.xlsx")).find("估值表:1102,理财"), std::string::npos);
}

// A member name that climbs out of the folder with "../" must stop the whole transfer with an
// exception, unlike an unsupported format, which returns false. Neither the finished copy nor one
// under the .part name may remain.
TEST(DataMask, ZipWithAnEscapingMemberNameIsRefused)
{
    TempDir dir(true);
    dir.write("evil.txt", "x");
    write_zip_single(dir.file("evil.xlsx"), dir.file("evil.txt"), "../../evil.txt");
    DataMask mask;
    EXPECT_THROW(mask.transfer(dir.file("evil.xlsx"), dir.file("out.xlsx"), {"x"}), Error);
    EXPECT_FALSE(fs::exists(dir.path() / "out.xlsx"));
    EXPECT_FALSE(fs::exists(dir.path() / "out.xlsx.part"));
}

namespace {

// Builds a ZIP package from (name, content) pairs with python's zipfile.
void make_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members)
{
    // Scratch files are placed beside the package and removed again at the end, so an input folder
    // built this way holds just the package when a filter runs over it.
    const fs::path folder = fs::path(path).parent_path();
    fs::create_directories(folder);
    // Member paths and names are pasted into single-quoted Python strings, so they must not
    // contain a single quote or a backslash.
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    for (size_t i = 0; i < members.size(); ++i) {
        const fs::path member = folder / (".member" + std::to_string(i));
        // The unnamed stream is destroyed at the end of the statement, which closes the file and
        // puts its content on disk before Python reads it. The script file below relies on the
        // same.
        std::ofstream(member, std::ios::binary) << members[i].second;
        script += "z.write('" + member.string() + "','" + members[i].first + "')\n";
    }
    std::ofstream(folder / ".make_zip.py") << script << "z.close()\n";
    // A fatal assertion returns from the function it stands in, which therefore has to be void. On
    // a failure here the calling test still goes on, and the scratch files stay.
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + (folder / ".make_zip.py").string() + "' '" + path + "'").c_str()), 0);
    for (size_t i = 0; i < members.size(); ++i) fs::remove(folder / (".member" + std::to_string(i)));
    fs::remove(folder / ".make_zip.py");
}

// The package's entry point: it leads a reader from the root to xl/workbook.xml, from where that
// part's own relationships lead on to the sheets.
const char* const package_rels =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";

}  // namespace

TEST(DataMask, AZipThatIsNotAWorkbookIsLeftAloneAndReportedAsAFailure)
{
    TempDir dir(true);
    // a word-processing document: a ZIP package whose main part is no workbook
    make_zip(dir.file("in/报告_甲银行.docx"),
             {{"[Content_Types].xml", "<Types/>"},
              {"_rels/.rels",
               "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/"
               "package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas."
               "openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
               "Target=\"word/document.xml\"/></Relationships>"},
              {"word/document.xml", "<w:document>甲银行</w:document>"}});
    fs::create_directories(dir.path() / "out");
    // input_file is a key looked for in file names and output_file is what replaces it, so
    // 报告_甲银行.docx would become 报告脱敏_甲银行.docx. The sensitive word is taken out of contents, not out
    // of the file name.
    FilterDataMask f;
    f.name = "脱敏";
    auto row = std::make_shared<ConditionDataMask>();
    row->input_path = "in";
    row->input_file = "报告";
    row->output_path = "out";
    row->output_file = "报告脱敏";
    row->set_sensitive_word("甲银行");
    f.filter_conditions = {row};
    LogCapture logs;
    f.run({});
    // The file starts like a workbook because both are ZIP packages, so the refusal must come from
    // the package's main part. It must end in one failure message and no success message.
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "混淆失败，从 [报告_甲银行.docx] 到[报告脱敏_甲银行.docx]"));
    EXPECT_FALSE(logs.contains(log4cplus::INFO_LOG_LEVEL, "混淆成功，从 [报告_甲银行.docx] 到[报告脱敏_甲银行.docx]"));
    // A workbook with another extension gets its input renamed to .xlsx, as the .xls case above
    // shows. That must not happen to a package that turns out to be no workbook.
    EXPECT_TRUE(fs::exists(dir.path() / "in/报告_甲银行.docx"));  // not renamed
    EXPECT_FALSE(fs::exists(dir.path() / "in/报告_甲银行.xlsx"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "out"));  // no copy
}

// The sheet is called s1.xml and the string table SharedStrings.xml with a capital S, so code that
// looked for the customary part names would miss both. One target is relative to the xl folder and
// the other starts with a slash, counted from the package root.
TEST(DataMask, WorkbookPartsAreFoundThroughTheRelationships)
{
    TempDir dir(true);
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    // Ends with a slash so that a relationship type can be appended. The namespace in workbook.xml
    // is the same address without the slash, hence the substr there.
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    make_zip(dir.file("odd.xlsx"),
             {{"[Content_Types].xml",
               "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
               "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
               "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
               "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
               "spreadsheetml.sheet.main+xml\"/>"
               "<Override PartName=\"/xl/sheets/s1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
               "spreadsheetml.worksheet+xml\"/>"
               "<Override PartName=\"/xl/SharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-"
               "officedocument.spreadsheetml.sharedStrings+xml\"/></Types>"},
              {"_rels/.rels", package_rels},
              {"xl/workbook.xml",
               "<?xml version=\"1.0\"?><workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel.substr(0, rel.size() - 1) +
                   "\"><sheets><sheet name=\"表\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
              {"xl/_rels/workbook.xml.rels",
               "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
               "relationships\"><Relationship Id=\"rId1\" Type=\"" +
                   rel +
                   "worksheet\" Target=\"sheets/s1.xml\"/>"
                   "<Relationship Id=\"rId2\" Type=\"" +
                   rel +
                   "sharedStrings\" Target=\"/xl/SharedStrings.xml\"/>"
                   "</Relationships>"},
              {"xl/sheets/s1.xml", "<?xml version=\"1.0\"?><worksheet xmlns=\"" + ns +
                                       "\"><sheetData><row r=\"1\">"
                                       "<c r=\"A1\" t=\"s\"><v>0</v></c>"
                                       "<c r=\"B1\" t=\"inlineStr\"><is><t>乙公司持仓</t></is></c>"
                                       "</row></sheetData></worksheet>"},
              {"xl/SharedStrings.xml", "<?xml version=\"1.0\"?><sst xmlns=\"" + ns +
                                           "\" count=\"1\" uniqueCount=\"1\">"
                                           "<si><t>甲银行客户</t></si></sst>"}});
    // Covers both places a cell's text can live: A1 points into the shared string table, B1 holds
    // its text inline in the sheet.
    ASSERT_TRUE(DataMask().transfer(dir.file("odd.xlsx"), dir.file("odd_out.xlsx"), {"甲银行", "乙公司"}));
    EXPECT_EQ(cells_of(dir.file("odd_out.xlsx")), "表:客户,持仓\n");
}

// One run handles a file that can be masked and one that cannot. The failure is reported for its
// own file and the run still reaches its end message.
TEST(DataMask, RunRenamesByKeyAndReportsEachFile)
{
    TempDir dir(true);
    // The key occurs twice in this name, and both occurrences must be replaced.
    dir.write("in/估值表_A_估值表.csv", gb("甲银行\n"));
    dir.write("in/其他.csv", gb("x\n"));
    dir.write("in/估值表_B.dat", "Excel2");  // a text file of another kind: unsupported
    fs::create_directories(dir.path() / "out");
    FilterDataMask f;
    f.name = "脱敏";
    auto row = std::make_shared<ConditionDataMask>();
    row->input_path = "in";
    row->input_file = "估值表";
    row->output_path = "out";
    row->output_file = "估值表脱敏";
    row->set_sensitive_word("甲银行");
    f.filter_conditions = {row};
    LogCapture logs;
    f.run({});
    // The only line consisted of the word, so what is left is an empty line with its CRLF.
    EXPECT_EQ(read_all(dir.file("out/估值表脱敏_A_估值表脱敏.csv")), "\r\n");
    EXPECT_TRUE(
        logs.contains(log4cplus::INFO_LOG_LEVEL, "混淆成功，从 [估值表_A_估值表.csv] 到[估值表脱敏_A_估值表脱敏.csv]"));
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "混淆失败，从 [估值表_B.dat] 到[估值表脱敏_B.dat]"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "混淆任务结束: 脱敏"));
}

TEST(DataMask, AMissingInputFolderIsAnErrorNamingItForPlainAndDeepMasking)
{
    TempDir dir(true);
    FilterDataMask f;
    f.name = "脱敏";
    auto row = std::make_shared<ConditionDataMask>();
    row->input_path = "gone";
    row->input_file = "估值表";
    row->output_path = "out";
    row->output_file = "估值表脱敏";
    // Copied before deep_mask is set, so the first row stays plain and the second differs from it
    // just in being deep.
    auto deep = std::make_shared<ConditionDataMask>(*row);
    deep->deep_mask = std::make_shared<ConditionDataMaskDeepMask>();
    f.filter_conditions = {row, deep};
    LogCapture logs;
    f.run({});
    const auto errors = logs.messages(log4cplus::ERROR_LOG_LEVEL);
    // Exactly two errors, one for each row: the first missing folder does not keep the second row
    // from being handled, and neither kind of masking reports it twice.
    EXPECT_EQ(errors, (std::vector<std::string>(2, "输入文件夹不存在：" + dir.file("gone"))));
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

TEST(DataMask, DeepMaskSettingsAreStoredAndReadBack)
{
    auto row = std::make_shared<ConditionDataMask>();
    row->input_path = "in";
    row->input_file = "k";
    row->output_path = "out";
    row->output_file = "m";
    row->deep_mask = std::make_shared<ConditionDataMaskDeepMask>();
    row->deep_mask->name = "模拟";
    row->deep_mask->fake_num = 2;
    auto p = std::make_shared<FakeProduct>();
    p->name = "模拟1";
    p->original_symbol = "*";
    row->deep_mask->fake_products = {p};
    auto f = std::make_shared<FilterDataMask>();
    f->name = "t";
    f->filter_conditions = {row};
    std::string bytes = SerializeXML::dump({f});
    EXPECT_EQ(bytes.find("client"), std::string::npos);
    // The test never sets fake_num_map, so these counts are the defaults of a new record: 3 bonds
    // and 2 funds. The product categories themselves serve as attribute names.
    EXPECT_NE(bytes.find("<dict field=\"fake_num_map\" 债券投资=\"3\" 基金投资=\"2\"/>"), std::string::npos) << bytes;
    auto back = SerializeXML::load(bytes);
    ASSERT_TRUE(back && back->size() == 1);
    // Comparing the bytes of a second dump covers every stored field at once, nested products
    // included.
    EXPECT_EQ(SerializeXML::dump({back->front().as<RecordPtr>()}), bytes);
}

TEST(DataMask, WordsAcrossRichTextRunsAndFormulaResultsAreRemoved)
{
    TempDir dir(true);
    // a workbook as other programs write it: a word split across two formatting runs, a
    // formula whose stored result holds a word, and text stored in the cell as a result
    // without a formula (as some export tools write plain text)
    dir.write(
        "make.py",
        "import zipfile\n"
        "z=zipfile.ZipFile('rich.xlsx','w')\n"
        "z.writestr('[Content_Types].xml','<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
        "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override "
        "PartName=\"/xl/worksheets/sheet1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/><Override "
        "PartName=\"/xl/worksheets/sheet2.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/><Override "
        "PartName=\"/xl/sharedStrings.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>')\n"
        "z.writestr('_rels/.rels','<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>')\n"
        "z.writestr('xl/workbook.xml','<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet name=\"S\" "
        "sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"T\" sheetId=\"2\" r:id=\"rId3\"/></sheets></workbook>')\n"
        "z.writestr('xl/_rels/workbook.xml.rels','<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
        "Target=\"sharedStrings.xml\"/><Relationship Id=\"rId3\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet2.xml\"/></Relationships>')\n"
        "z.writestr('xl/sharedStrings.xml','<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"1\" "
        "uniqueCount=\"1\"><si><r><t>托管行甲</t></r><r><rPr><b/></rPr><t>银行</t></r></si></sst>')\n"
        "z.writestr('xl/worksheets/sheet1.xml','<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\"><c r=\"A1\" "
        "t=\"s\"><v>0</v></c><c r=\"B1\" "
        "t=\"str\"><f>A1&amp;\"\"</f><v>托管行甲银行</v></c><c r=\"C1\"><f>1+1</f><v>2</v></c></row></sheetData>"
        "</worksheet>')\n"
        "z.writestr('xl/worksheets/sheet2.xml','<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\"><c r=\"A1\" t = "
        "\"str\"><v>甲银行存款</v></c></row></sheetData></worksheet>')\n"
        "z.close()\n");
    ASSERT_EQ(dir.run("/usr/bin/python3 make.py"), 0);
    DataMask mask;
    // A1 is stored as 托管行甲 and 银行 in two runs. Neither run contains 甲银行, so the word can be found
    // only after the runs are joined, which leaves 托管行.
    ASSERT_TRUE(mask.transfer(dir.file("rich.xlsx"), dir.file("out.xlsx"), {"甲银行"}));
    std::string cells = cells_of(dir.file("out.xlsx"));
    // Looks for the single character 甲, since a word removed from only one run would leave such a
    // remnant.
    EXPECT_EQ(cells.find("甲"), std::string::npos) << cells;
    EXPECT_NE(cells.find("S:托管行"), std::string::npos) << cells;
    // This cell writes its type with spaces around the equals sign, which XML allows, so matching
    // the attribute as fixed text would miss it.
    EXPECT_NE(cells.find("T:存款\n"), std::string::npos) << cells;
    // each formula keeps its stored result, for readers that do not calculate, without the word
    XlsxReader masked(dir.file("out.xlsx"));
    // Row 1 of the first sheet: the shared string, the formula's stored text without the word, and
    // the result of 1+1, which must stay a number.
    EXPECT_EQ(masked.sheet(0).rows.at(0), (std::vector<CellValue>{std::string("托管行"), std::string("托管行"), 2.0}));
    ZipReader parts(dir.file("out.xlsx"));
    ZipReader::Entry entry;
    // Searches the raw bytes of each part of the package, so a word left in a place that no reader
    // shows as a cell is found too. A word split across runs would escape this search, which is
    // why the cells are checked as well.
    while (parts.next(entry) > 0) {
        std::string data;
        // Must be fatal: with an unread part the search would run on empty data and pass.
        ASSERT_TRUE(parts.read_entry(data));
        EXPECT_EQ(data.find("甲银行"), std::string::npos) << entry.name;
    }
}

TEST(DataMask, AnUnknownCodePageFailsTheFile)
{
    TempDir dir(true);
    // The page is plain ASCII and could be read without its declaration, yet a declared code page
    // that does not exist has to fail the file.
    dir.write("x.html", "<html>\n<meta charset=no-such-code-page\">\n");
    DataMask mask;
    EXPECT_FALSE(mask.transfer(dir.file("x.html"), dir.file("y.html"), {"a"}));
    EXPECT_FALSE(fs::exists(dir.path() / "y.html"));
}

TEST(DataMask, TextInNoCodePageFailsAndLeavesNoCopy)
{
    TempDir dir(true);
    // The first line is readable and the broken bytes come after it, so a copy written line by
    // line would already have begun. Neither the copy nor its .part file may be left.
    dir.write("x.csv", "ok\r\n\x81\x20\xFF\r\n");  // neither GB18030 nor UTF-8
    DataMask mask;
    EXPECT_FALSE(mask.transfer(dir.file("x.csv"), dir.file("y.csv"), {"a"}));
    EXPECT_FALSE(fs::exists(dir.path() / "y.csv"));
    EXPECT_FALSE(fs::exists(dir.path() / "y.csv.part"));
}

TEST(DataMask, LegacyWorkbooksAreRebuiltWithValuesMasked)
{
    TempDir dir(true);
    // Covers the cell kinds of the old format: text, a fraction, a formatted date and a boolean,
    // and a word on the second sheet.
    dir.write("make.py",
              "import xlwt,datetime\n"
              "wb=xlwt.Workbook(encoding='utf-8'); ws=wb.add_sheet('估值表')\n"
              "ws.write(0,0,'甲银行理财'); ws.write(0,1,12.5)\n"
              "ws.write(1,0,datetime.date(2021,1,27),xlwt.easyxf(num_format_str='YYYY-MM-DD')); ws.write(1,1,True)\n"
              "wb.add_sheet('二').write(0,0,'乙公司')\n"
              "wb.save('in.xls')\n");
    dir.write("check.py",
              "import xlrd\n"
              "wb=xlrd.open_workbook('out.xls')\n"
              "print('|'.join(wb.sheet_names()))\n"
              "for s in wb.sheets(): print([s.row_values(r) for r in range(s.nrows)])\n");
    ASSERT_EQ(dir.run("/usr/bin/python3 make.py"), 0);
    DataMask mask;
    // The copy is rebuilt from values, so the date 2021-01-27 comes back as 44223.0 without its
    // date format. The cell on the second sheet held only a word and stays as an empty text.
    ASSERT_TRUE(mask.transfer(dir.file("in.xls"), dir.file("out.xls"), {"甲银行", "乙公司"}));
    ASSERT_EQ(dir.run("/usr/bin/python3 check.py > cells.txt"), 0);
    // the date is its serial number, true is 1
    EXPECT_EQ(read_all(dir.file("cells.txt")), "估值表|二\n[['理财', 12.5], [44223.0, 1.0]]\n[['']]\n");
}
