// Damaged, cut, encrypted and oddly shaped workbooks: a clear failure, never a crash, never a
// half-written copy, and memory that follows the cells present.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "collectors/data_mask/data_mask.h"
#include "formats/archive.h"
#include "formats/xls_reader.h"
#include "formats/xls_writer.h"
#include "formats/xlsx_reader.h"
#include "formats/zip_container.h"
#include "support/temp_dir.h"
#include "util/exception.h"

using namespace tavrin;
using tavrin::test::read_all;
using tavrin::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string fixtures = std::string(TAVRIN_FIXTURE_DIR) + "/workbooks/";

// Binary mode keeps line-end bytes from being translated. The stream is a temporary, so the file
// is flushed and closed at the end of the statement and can be read at once.
void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Reads every sheet and masks the workbook. Only our own failure may come out of either, and a
// failed masking leaves nothing under the output name or beside it.
void read_and_mask(const TempDir& dir, const std::string& name)
{
    const std::string input = dir.file(name);
    // Only Error is caught. A bad_alloc or a range error from the standard library passes through
    // and fails the test, which is how an unchecked size or index in the reader shows up.
    try {
        XlsReader r(input);
        for (size_t i = 0; i < r.sheet_names().size(); ++i) r.sheet(i);
    } catch (const Error&) {}
    // Masking has its own try block so that it runs even when reading has failed.
    try {
        DataMask().transfer_xls(input, dir.file("out.xls"), {"甲银行"});
    } catch (const Error&) {
        EXPECT_FALSE(fs::exists(dir.path() / "out.xls")) << input;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "out.xls.part")) << input;
    // Clears a successful copy, so that the next round's check does not find it. Removing a file
    // that does not exist is no error for fs::remove.
    fs::remove(dir.path() / "out.xls");
}

}  // namespace

TEST(WorkbookBadInput, CutLegacyWorkbooksFailOrReadWhatIsSound)
{
    TempDir dir;
    for (const char* name : {"book.xls", "book95.xls"}) {
        const std::string whole = read_all(fixtures + name);
        // Starts with an empty file and goes on in steps of 61. As 61 has no factor in common with
        // 512, the usual sector size of this container, the cuts fall at shifting places within
        // the sectors.
        for (size_t cut = 0; cut < whole.size(); cut += 61) {
            write_bytes(dir.path() / "cut.xls", whole.substr(0, cut));
            read_and_mask(dir, "cut.xls");
        }
    }
}

TEST(WorkbookBadInput, DamagedLegacyWorkbooksNeverCrash)
{
    TempDir dir;
    const std::string whole = read_all(fixtures + "book-gnumeric.xls");
    // A fixed seed makes the same 300 damaged files in each run, so a failure can be repeated. The
    // unsigned arithmetic wraps by definition.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 300; ++round) {
        // Each round starts from the sound workbook, so damage does not add up.
        std::string damaged = whole;
        // a run of bytes overwritten somewhere: the container's tables or the workbook's records
        const size_t at = next() % damaged.size();
        const size_t len = 1 + next() % 24;
        // The run stops at the end of the file: with 3 bytes left and a length of 10, 3 are
        // overwritten. The shift takes the higher bits, as the lowest bits of such a generator
        // repeat after a few steps.
        for (size_t i = at; i < std::min(damaged.size(), at + len); ++i) damaged[i] = static_cast<char>(next() >> 16);
        write_bytes(dir.path() / "damaged.xls", damaged);
        read_and_mask(dir, "damaged.xls");
    }
}

TEST(WorkbookBadInput, EncryptedLegacyWorkbookIsRefusedWithAClearMessage)
{
    TempDir dir;
    write_xls(dir.file("plain.xls"), {{"估值表", {{std::string("甲银行理财")}}}});
    // turn the workbook's window record (same size, so nothing moves) into the record that
    // announces encryption
    std::string bytes = read_all(dir.file("plain.xls"));
    // The length is given because the text contains zero bytes; without it the string would end
    // after \x3D. The four bytes are the record's type 0x003D and its size 0x0012, both low byte
    // first.
    const std::string window1("\x3D\x00\x12\x00", 4);
    const size_t at = bytes.find(window1);
    ASSERT_NE(at, std::string::npos);
    bytes[at] = '\x2F';
    write_bytes(dir.path() / "locked.xls", bytes);
    try {
        XlsReader r(dir.file("locked.xls"));
        FAIL() << "an encrypted workbook was read";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("工作簿已加密"), std::string::npos) << e.what();
    }
    EXPECT_THROW(DataMask().transfer_xls(dir.file("locked.xls"), dir.file("out.xls"), {}), Error);
    EXPECT_FALSE(fs::exists(dir.path() / "out.xls"));
}

TEST(WorkbookBadInput, AFarAwayCellCostsItsRowNotTheRange)
{
    TempDir dir;
    XlsWriter w;
    w.add_sheet("far");
    w.text_cell(0, 0, "a");
    // The last cell the format allows. A full block up to it would hold 65536 x 256 = 16,777,216
    // cells.
    w.text_cell(65535, 255, "z");
    w.save(dir.file("far.xls"));
    XlsxSheetData s = XlsReader(dir.file("far.xls")).sheet(0);
    // Each row up to the last has an entry, but a row is only as wide as its own last cell: 1 for
    // the first, 0 for the second, 256 for the last.
    ASSERT_EQ(s.rows.size(), 65536u);
    EXPECT_EQ(s.columns(), 256u);
    EXPECT_EQ(s.rows[0].size(), 1u);
    EXPECT_TRUE(s.rows[1].empty());
    EXPECT_EQ(std::get<std::string>(s.rows[65535][255]), "z");
}

TEST(WorkbookBadInput, CellsPastTheLegacyLimitsAreRefusedNotDropped)
{
    TempDir dir;
    XlsWriter w;
    EXPECT_THROW(w.text_cell(0, 0, "no sheet yet"), Error);
    w.add_sheet("s");
    // Indexes count from zero, so 65536 and 256 are the first values past the limits.
    EXPECT_THROW(w.number_cell(65536, 0, 1), Error);
    EXPECT_THROW(w.number_cell(0, 256, 1), Error);
    EXPECT_THROW(w.string_cell(0, 0, 99), Error);  // no such shared text
    // One row more than a sheet can hold. The writing has to fail as a whole, without a shortened
    // file or its .part.
    EXPECT_THROW(write_xls(dir.file("big.xls"), {{"s", std::vector<std::vector<CellValue>>(65537, {1.0})}}), Error);
    EXPECT_FALSE(fs::exists(dir.path() / "big.xls"));
    EXPECT_FALSE(fs::exists(dir.path() / "big.xls.part"));
}

TEST(WorkbookBadInput, AnOutputThatCannotBeReplacedLeavesNoTrace)
{
    TempDir dir;
    // the output name is taken by a folder: the rename at the end fails
    for (const char* out : {"out.xls", "out.xlsx", "out.zip"}) fs::create_directory(dir.path() / out);
    EXPECT_THROW(DataMask().transfer_xls(fixtures + "book.xls", dir.file("out.xls"), {"甲银行"}), Error);
    EXPECT_THROW(DataMask().transfer_xlsx(fixtures + "book.xlsx", dir.file("out.xlsx"), {"甲银行"}), Error);
    EXPECT_THROW(write_zip_single(dir.file("out.zip"), fixtures + "book.xls", "book.xls"), Error);
    for (const char* out : {"out.xls", "out.xlsx", "out.zip"}) {
        EXPECT_TRUE(fs::is_directory(dir.path() / out)) << out;
        // The copy is first written as .part beside the target, so a failed rename has to remove
        // it while the folder itself stays.
        EXPECT_FALSE(fs::exists(dir.file(out) + ".part")) << out;
    }
}

TEST(WorkbookBadInput, ASheetThatCannotBeParsedFailsTheCopyAndLeavesNoTrace)
{
    TempDir dir;
    // the fixture with its first sheet's XML cut short
    {
        ZipReader in(fixtures + "book.xlsx");
        ASSERT_TRUE(in.is_open());
        ZipWriter out(dir.file("broken.xlsx"), "");
        ASSERT_TRUE(out.is_open());
        ZipReader::Entry entry;
        bool cut = false;
        while (in.next(entry) > 0) {
            std::string data;
            char buf[1 << 16];
            for (long long n; (n = in.read(buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
            if (entry.name == "xl/worksheets/sheet1.xml") {
                // Everything from the closing tag on is dropped, which leaves elements open, so
                // the XML ends too early. The ZIP container around it stays sound.
                data.resize(data.find("</sheetData>"));
                cut = true;
            }
            ASSERT_TRUE(out.add(entry.name, static_cast<long long>(data.size()), entry.mtime, false));
            ASSERT_TRUE(out.write(data.data(), data.size()));
        }
        // Shows that the sheet was found under its expected name; otherwise an undamaged workbook
        // would be masked below.
        ASSERT_TRUE(cut);
        ASSERT_TRUE(out.close());
    }
    try {
        DataMask().transfer_xlsx(dir.file("broken.xlsx"), dir.file("out.xlsx"), {"甲银行"});
        ADD_FAILURE() << "a sheet cut short was masked";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("工作簿内容无法解析"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir.path() / "out.xlsx"));
    EXPECT_FALSE(fs::exists(dir.path() / "out.xlsx.part"));
}
