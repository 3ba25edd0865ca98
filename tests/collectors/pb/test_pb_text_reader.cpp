// The text-table reader of the PB brokers: records split as the CSV parser splits them (it is
// the reference here), "|" text in GB18030 whose characters may hold a "|" byte, records
// across the read buffer's end, the errors that name the line, and a file converted in pieces
// on two threads.
#include <gtest/gtest.h>

#include <thread>

#include "collectors/pb/pb_transfer_table.h"
#include "support/temp_dir.h"
#include "util/codec.h"
#include "util/csv_reader.h"
#include "util/exception.h"
#include "util/text.h"

using namespace tavrin;
using tavrin::test::TempDir;

namespace {

std::string gb(const std::string& utf8) { return encode_text(utf8, "GB18030", true); }

// Every record of the file, missing values as "<none>".
std::vector<std::vector<std::string>> read_all_records(const std::string& path, PBTextReader::Form form,
                                                       const std::string& charset = "GB18030")
{
    PBTextReader reader(path, form, charset);
    std::vector<std::vector<std::string>> out{reader.names()};
    PBFieldViews values;
    while (reader.next(values)) {
        std::vector<std::string> r;
        for (const auto& v : values) r.push_back(v ? std::string(*v) : "<none>");
        out.push_back(r);
    }
    return out;
}

}  // namespace

TEST(PbTextReader, CommaSeparatedRecordsSplitAsTheCsvParserSplitsThem)
{
    const char* const bodies[] = {
        "1,\"a,b\",c\n",  // a comma inside quotes
        "1,\"say \"\"hi\"\"\",c\n",  // doubled quotes
        "1,\"ab\"cd,e\n",  // text after the closing quote
        "1,ab\"c,d\n",  // a quote inside an unquoted field
        "1,\"two\nlines\",c\r\n2,x,y\r\n",  // a line break inside quotes, CR LF lines
        "1,,\n",  // empty fields, a trailing comma
        "1,证券甲,买入\n2,证券乙,卖出\n",  // GB18030 text
        "1,\"open to the end\nstill",  // a quote never closed
        "1,2\n\n3,4",  // an empty line, no line feed at the end
        "1234567,12345678,abcdefghijklmnopq\n,,,,,,,,,\n",  // separators at every place in a word
        "123456789,\"quoted, and long enough\",x\"y,z\"\r\n",  // long lines that are quoted
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        TempDir dir;
        const std::string text = std::string("a,b,c\n") + body;
        dir.write("t.csv", gb(text));
        const auto got = read_all_records(dir.file("t.csv"), PBTextReader::Csv);
        auto want = parse_csv(text);
        want.erase(
            std::remove_if(want.begin(), want.end(), [](const auto& r) { return r.size() == 1 && r[0].empty(); }),
            want.end());
        ASSERT_EQ(got.size(), want.size());
        for (size_t r = 0; r < want.size(); ++r) {
            want[r].resize(3, "<none>");
            EXPECT_EQ(got[r], want[r]) << "record " << r;
        }
    }
}

TEST(PbTextReader, BarTextStepsOverGbCharactersWhoseSecondByteIsABar)
{
    TempDir dir;
    // 亅 is 81 7C in GB18030: its second byte is "|"
    dir.write("t.txt", gb("编号|名称|方向\n1|亅字|BUY\n2|𠀀|卖出\n1234567|亅亅亅亅亅|BUYBUYBUY\n12345678|abcdefgh|\n"));
    const auto got = read_all_records(dir.file("t.txt"), PBTextReader::Bars);
    const std::vector<std::vector<std::string>> want = {{"编号", "名称", "方向"},
                                                        {"1", "亅字", "BUY"},
                                                        {"2", "𠀀", "卖出"},
                                                        {"1234567", "亅亅亅亅亅", "BUYBUYBUY"},
                                                        {"12345678", "abcdefgh", ""}};
    EXPECT_EQ(got, want);
    // UTF-8 text splits at every bar
    dir.write("u.txt", "\xEF\xBB\xBF编号|名称\n1|亅\n");
    EXPECT_EQ(read_all_records(dir.file("u.txt"), PBTextReader::Bars, ""),
              (std::vector<std::vector<std::string>>{{"编号", "名称"}, {"1", "亅"}}));
}

TEST(PbTextReader, AsciiBarLinesSplitAtEveryBar)
{
    // lines of ASCII alone take a shorter way: they must come out as every other line does
    const char* const bodies[] = {
        "1|2|3\r\n4|5|6\n",  // CR LF and LF
        "||\n|x|\r\n",  // empty fields, first and last
        "a\rb|\"q\"|c\r\n",  // a CR inside a field, quotes as they stand
        "\n\r\n1|2|3\n\n",  // empty lines
        "123456789012345|1234567890123456|12\n",  // bars and line feeds at sixteen-byte steps
        "1234567890123456789012345678901|x|\n",
        "1|2|3\n7|8|no line feed",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        TempDir dir;
        dir.write("t.txt", std::string("a|b|c\n") + body);
        std::vector<std::vector<std::string>> want = {{"a", "b", "c"}};
        for (std::string line : split_text(body, '\n')) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) want.push_back(split_text(line, '|'));
        }
        EXPECT_EQ(read_all_records(dir.file("t.txt"), PBTextReader::Bars), want);
    }
}

TEST(PbTextReader, RecordsAcrossTheEndOfTheReadBufferStayWhole)
{
    TempDir dir;
    // a megabyte of short records, every other one quoted across a line break, so that the
    // buffer's ends fall inside both kinds many times over
    std::string text = "a,b\n";
    const std::string plain = "12345678,甲乙丙丁\n", quoted = "9,\"across\nthe end\"\n";
    for (size_t i = 0; text.size() < (1 << 20); ++i) text += i % 2 ? quoted : plain;
    text += "10," + std::string(3 << 20, 'x') + "\n";  // longer than the buffer
    text += "11,last";
    dir.write("t.csv", gb(text));
    const auto got = read_all_records(dir.file("t.csv"), PBTextReader::Csv);
    ASSERT_GE(got.size(), 4u);
    const size_t n = got.size();
    EXPECT_EQ(got[n - 2][1].size(), size_t(3) << 20);
    EXPECT_EQ(got[n - 1], (std::vector<std::string>{"11", "last"}));
    for (size_t r = 1; r + 2 < n; ++r)
        ASSERT_EQ(got[r], r % 2 ? (std::vector<std::string>{"12345678", "甲乙丙丁"})
                                : (std::vector<std::string>{"9", "across\nthe end"}))
            << r;
}

TEST(PbTextReader, BadRecordsNameTheirLine)
{
    struct Case {
        PBTextReader::Form form;
        std::string bytes;
        std::string message;
    } cases[] = {
        {PBTextReader::Csv, "a,b\n1,2\n3,\x81\x20\n", "第3行无法按GB18030解码"},
        {PBTextReader::Csv, "a,b\n1,2\r3,4\n", "第2行不是一条完整的记录"},
        {PBTextReader::Bars, "a|b\n1|2\n3\n", "第3行有1个字段，标题行有2个"},
        {PBTextReader::Bars, "a|b\n1|\xFF\n", "第2行无法按GB18030解码"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        dir.write("t", c.bytes);
        try {
            read_all_records(dir.file("t"), c.form);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(PbTextReader, PlainGb18030AcceptsOnlyTwoByteCharactersTheCodePageDefines)
{
    // every two-byte sequence it accepts decodes; nothing it refuses is lost, since refused
    // fields are decoded to be checked
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead)
        for (unsigned trail = 0x00; trail <= 0xFF; ++trail) {
            const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
            if (!plain_gb18030(bytes)) continue;
            EXPECT_NO_THROW(decode_text(bytes, "GB18030", true)) << std::hex << lead << " " << trail;
        }
    EXPECT_TRUE(plain_gb18030(gb("证券A1")));
    EXPECT_FALSE(plain_gb18030(gb("𠀀")));  // four bytes
    EXPECT_FALSE(plain_gb18030("\x81"));
}

TEST(PbTextReader, RawValuesAreTheFilesBytesAndBadOnesStillFail)
{
    TempDir dir;
    dir.write("t.txt", gb("编号|名称\n1|证券甲\n2|𠀀\n") + "3|\x81\x30\xFF\x30\n");
    PBTextReader reader(dir.file("t.txt"), PBTextReader::Bars, "GB18030");
    reader.keep_raw_text();
    ASSERT_TRUE(reader.raw());
    EXPECT_EQ(reader.names(), (std::vector<std::string>{"编号", "名称"}));  // names are decoded
    PBFieldViews values;
    ASSERT_TRUE(reader.next(values));
    EXPECT_EQ(*values[1], gb("证券甲"));
    ASSERT_TRUE(reader.next(values));
    EXPECT_EQ(*values[1], gb("𠀀"));
    try {
        reader.next(values);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("第4行无法按GB18030解码"), std::string::npos) << e.what();
    }
    // a UTF-8 file keeps decoding
    dir.write("u.txt", "\xEF\xBB\xBF编号|名称\n1|证券甲\n");
    PBTextReader utf8(dir.file("u.txt"), PBTextReader::Bars, "");
    utf8.keep_raw_text();
    EXPECT_FALSE(utf8.raw());
    ASSERT_TRUE(utf8.next(values));
    EXPECT_EQ(*values[1], "证券甲");
}

TEST(PbTextReader, AFieldPastTheHeaderThatDoesNotDecodeFailsTheRecord)
{
    for (bool raw : {false, true}) {
        TempDir dir;
        dir.write("t.csv", "a,b\n1,2,\x81\x20\n");
        PBTextReader reader(dir.file("t.csv"), PBTextReader::Csv, "GB18030");
        if (raw) reader.keep_raw_text();
        PBFieldViews values;
        EXPECT_THROW(reader.next(values), Error) << raw;
    }
}

namespace {

// What convert_pb_text gives for a file: each record's values joined, one record a line, or
// the error's text; and whether lines the helper thread made were among them.
struct Converted {
    std::string lines;
    std::string error;
    bool helped = false;
};

Converted convert_in_pieces(const std::string& path, PBTextReader::Form form, uint64_t piece)
{
    Converted c;
    try {
        PBTextReader reader(path, form, "GB18030");
        // each line begins with the slot that made it, taken off as the lines are delivered
        auto record = [&](PBFieldViews& values, int slot, std::string& lines) {
            lines += static_cast<char>('0' + slot);
            for (const auto& v : values) {
                lines += v ? std::string(*v) : "<none>";
                lines += '|';
            }
            lines += '\n';
        };
        auto deliver = [&](std::string& lines) {
            for (size_t at = 0; at < lines.size();) {
                const size_t end = lines.find('\n', at) + 1;
                c.helped = c.helped || lines[at] == '1';
                c.lines.append(lines, at + 1, end - at - 1);
                at = end;
            }
        };
        convert_pb_text(reader, record, deliver, piece);
    } catch (const Error& e) {
        c.error = e.what();
    }
    return c;
}

constexpr uint64_t whole = uint64_t(1) << 40;  // one piece: the calling thread alone

}  // namespace

TEST(PbTextReader, PiecesOnTwoThreadsGiveWhatOneReadingGives)
{
    struct Case {
        PBTextReader::Form form;
        std::string body;  // repeated, so that many pieces begin inside it
    } cases[] = {
        {PBTextReader::Csv, "1,\"two\nlines, and more\n\n\",c\r\n2,x,y\r\n"},  // line breaks inside quotes
        {PBTextReader::Csv, "1,\"a\"\"b\",c\n\n3,证券甲,\"\n\"\n"},  // blank lines, doubled quotes
        {PBTextReader::Csv, "4,\"x\ny\nz\n\",\"\"\n"},  // quoted fields that end lines
        {PBTextReader::Bars, "1|证券甲|BUY\n2|亅|\n\n3|x|y\r\n"},  // "|" inside a character
    };
    bool helped = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        TempDir dir;
        std::string text = c.form == PBTextReader::Csv ? "a,b,c\n" : "a|b|c\n";
        for (int i = 0; i < 200; ++i) text += c.body;
        text += c.form == PBTextReader::Csv ? "9,last,\"no line feed\"" : "9|last|no line feed";
        dir.write("t", gb(text));
        const Converted one = convert_in_pieces(dir.file("t"), c.form, whole);
        ASSERT_EQ(one.error, "");
        ASSERT_FALSE(one.helped);
        for (uint64_t piece : {1, 2, 5, 16, 100, 4096}) {
            const Converted got = convert_in_pieces(dir.file("t"), c.form, piece);
            EXPECT_EQ(got.error, "") << piece;
            EXPECT_EQ(got.lines, one.lines) << piece;
            helped = helped || got.helped;
        }
    }
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_TRUE(helped);  // lines the helper made were delivered
    }
}

TEST(PbTextReader, ErrorsInPiecesAreThoseOfReadingInOrder)
{
    // the first bad record anywhere in the file is the one reported, with its line, whichever
    // thread's piece it falls in; a later one on the helper's side does not come first
    struct Fault {
        PBTextReader::Form form;
        std::string good, bad;  // good: one record of two lines in comma-separated text
        size_t lines;
    } faults[] = {
        {PBTextReader::Bars, gb("7|证券|BUY\n"), "short\n", 1},
        {PBTextReader::Bars, gb("7|证券|BUY\n"), "x|\xFF|y\n", 1},
        {PBTextReader::Csv, gb("7,\"证券\n乙\",BUY\n"), "x,\x81\x20,y\n", 2},
        {PBTextReader::Csv, gb("7,\"证券\n乙\",BUY\n"), "x,y,z\rw\n", 2},
    };
    for (const auto& f : faults)
        for (const size_t bad : {1, 75, 199}) {
            SCOPED_TRACE(f.bad + std::to_string(bad));
            TempDir dir;
            std::string text = f.form == PBTextReader::Csv ? "a,b,c\n" : "a|b|c\n";
            size_t line = 2, bad_line = 0;
            for (size_t r = 0; r < 200; ++r) {
                const bool fault = r == bad || r == bad + 40;
                if (r == bad) bad_line = line;
                text += fault ? f.bad : f.good;
                line += fault ? 1 : f.lines;
            }
            dir.write("t", text);
            const Converted one = convert_in_pieces(dir.file("t"), f.form, whole);
            ASSERT_NE(one.error.find("第" + std::to_string(bad_line) + "行"), std::string::npos) << one.error;
            for (uint64_t piece : {7, 64, 512}) {
                EXPECT_EQ(convert_in_pieces(dir.file("t"), f.form, piece).error, one.error) << piece;
            }
        }
}
