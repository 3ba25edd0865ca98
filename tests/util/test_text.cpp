// Text helpers, settings files, codecs and failure texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "support/temp_dir.h"
#include "util/codec.h"
#include "util/csv_writer.h"
#include "util/exception.h"
#include "util/settings_ini.h"
#include "util/text.h"

using namespace tavrin;
using tavrin::test::TempDir;

TEST(Format, FillsPlaceholdersInOrder)
{
    EXPECT_EQ(format("当前时间[{}]不在定时器范围：[{}-{}]", "23:00", "07:00", "22:00"),
              "当前时间[23:00]不在定时器范围：[07:00-22:00]");
    // A name in the braces has no effect: arguments are taken by position.
    EXPECT_EQ(format("加载插件成功: {module_path}", "a.so"), "加载插件成功: a.so");
    EXPECT_EQ(format("{} and {}", 1, true), "1 and True");
    // Braces around text with a blank stay as they are and use up no argument, so x goes to the
    // next pair.
    EXPECT_EQ(format("{a b} {}", "x"), "{a b} x");  // not a placeholder
    // A placeholder left without an argument stays in the text.
    EXPECT_EQ(format("{} {}", "only"), "only {}");
}

// The cases sit on both sides of the switch to exponent form: 1e16 and above, and below 0.0001.
// Digits are the fewest that read back as the same double, whole numbers keep .0, and the exponent
// has at least two digits.
TEST(FloatRepr, WritesNumbersAsPythonsReprDoes)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {880012.0, "880012.0"},
        {0.5, "0.5"},
        {123.456, "123.456"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1234567890123456.0, "1234567890123456.0"},  // the last plain whole number
        {1e16, "1e+16"},
        {12345678901234567890.0, "1.2345678901234567e+19"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {1e-5, "1e-05"},
        {-2.5e-7, "-2.5e-07"},
        {1.5e300, "1.5e+300"},
        {-1e100, "-1e+100"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_repr(c.value), c.text) << c.text;
}

// Surrounding blanks and one sign are accepted. Anything else gives no value rather than a partial
// one: 3.5 does not become 3.
TEST(ParseInt, AcceptsDecimalWholeNumbersOnly)
{
    EXPECT_EQ(parse_int(" 30 "), 30);
    EXPECT_EQ(parse_int("-7"), -7);
    EXPECT_EQ(parse_int("+5"), 5);
    EXPECT_FALSE(parse_int(""));
    EXPECT_FALSE(parse_int("3.5"));
    EXPECT_FALSE(parse_int("abc"));
    EXPECT_FALSE(parse_int("++5"));
}

TEST(Ini, ReadsSectionsKeysCommentsAndByteOrderMark)
{
    // The byte order mark stands right before a comment, so it must go before lines are
    // classified. Both = and : separate key from value, and the CR of each line end must not reach
    // the value.
    IniFile ini = IniFile::parse(
        "\xEF\xBB\xBF; comment\r\n[GUI]\r\nConsole = True\r\n# x = y\r\n[SYS]\r\n"
        "FILE_OUT_DATE_DAY: 30\r\nFILE_OUT_DATE_DIR =\r\n");
    EXPECT_EQ(ini.get("GUI", "console"), "True");
    EXPECT_EQ(ini.get("GUI", "CONSOLE"), "True");  // keys are not case-sensitive
    EXPECT_EQ(ini.get("SYS", "file_out_date_day"), "30");
    // A key with nothing after = is present with an empty value, unlike the absent keys below.
    EXPECT_EQ(ini.get("SYS", "FILE_OUT_DATE_DIR"), "");
    EXPECT_FALSE(ini.get("gui", "console"));  // section names are
    EXPECT_FALSE(ini.get("GUI", "x"));
}

TEST(Ini, MissingFileReadsAsEmpty)
{
    IniFile ini = IniFile::read("/no/such/SYS.INI");
    EXPECT_FALSE(ini.has_section("GUI"));
}

TEST(Codec, EncodesAndDecodesChineseText)
{
    std::string gb = encode_text("估值", "GB18030", true);
    EXPECT_EQ(gb, "\xB9\xC0\xD6\xB5");
    EXPECT_EQ(decode_text(gb, "GB18030", true), "估值");
    // GB2312 cannot encode this: strict fails, lenient drops it
    EXPECT_THROW(encode_text("a€", "GB2312", true), Error);
    EXPECT_EQ(encode_text("a€", "GB2312", false), "a");
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    EXPECT_EQ(sanitize_utf8("a\xFF"
                            "b"),
              "ab");
}

TEST(Codec, TextsEqualRegardlessOfCase)
{
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // U+1D400 takes two UTF-16 units, so the comparison must cope with surrogate pairs.
    for (const Case& c : {Case{"Sheet", "SHEET", true}, Case{"Ärger", "äRGER", true}, Case{"ΣΟΦΙΑ", "σοφια", true},
                          Case{"估值表", "估值表", true}, Case{"估值表", "估值", false}, Case{"Sheet", "Sheet1", false},
                          Case{"a\U0001D400", "a\U0001D400", true}, Case{"", "", true}})
        EXPECT_EQ(equal_ignoring_case(utf8_to_utf16(c.a), utf8_to_utf16(c.b)), c.equal) << c.a << " / " << c.b;
}

TEST(Codec, SanitizedUtf8KeepsEveryWellFormedCharacterAndDropsEveryOtherByte)
{
    // one character at a time, as the reference
    auto reference = [](std::string_view s) {
        std::string out;
        size_t i = 0;
        unsigned cp;
        while (i < s.size()) {
            const size_t start = i;
            // next_utf8 has to move i even past a byte it refuses, or the loop would not end; such
            // bytes are not copied.
            if (next_utf8(s, i, cp)) out.append(s.substr(start, i - start));
        }
        return out;
    };
    // Bad bytes are placed around 8-byte boundaries: in the third text FF is at offset 7, the last
    // byte of the first word, and 80 at 16, the first byte of the third.
    const std::string cases[] = {
        "",
        "plain ascii, longer than a word or two",
        "0123456\xFF"
        "89abcdef\x80"
        "ghijklmnop",  // bad bytes inside and at the end of words
        "估值表 and 估值表 again, 估值表",
        "abcdefg\xE4\xBC",  // a character cut off at the end
        "\xC0\x80 overlong, \xED\xA0\x80 surrogate, \xF4\x90\x80\x80 past the end, ok",
        std::string(17, 'x') + "\xFE" + std::string(9, 'y') + "\xF0\x9F\x98\x80" + "z",
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_utf8(c), reference(c)) << c;
    // Checked against a fixed text, so an error that the reference and sanitize_utf8 share would
    // still show.
    EXPECT_EQ(sanitize_utf8("0123456\xFF"
                            "89abcdef"),
              "012345689abcdef");
}

TEST(FailureText, ShortFormJoinsArguments)
{
    EXPECT_EQ(make_exception_str(Error("连接失败")), "Exception: 连接失败");
    EXPECT_EQ(make_exception_str(Error(std::vector<std::string>{"a", "1", "b"})), "Exception: a, 1, b");
    // Other exception types get the same Exception prefix, not their own type name.
    EXPECT_EQ(make_exception_str(std::runtime_error("boom")), "Exception: boom");
}

TEST(FailureText, LongFormReplacesStdErr)
{
    // Made the program's root because log_std_err writes std.err there.
    TempDir dir(true);
    log_std_err(Error("first"));
    log_std_err(Error(std::vector<std::string>{"任务文件", "损坏"}));
    std::string text = tavrin::test::read_all(dir.path() / "std.err");
    EXPECT_EQ(text.find("first"), std::string::npos);  // only the last failure is kept
    // Only the start is compared, as the traceback that follows depends on the build.
    EXPECT_EQ(text.rfind(
                  "Exception: 任务文件, 损坏, exc_type: tavrin::Error, exc_value: 任务文件, 损坏, exc_traceback: [", 0),
              0u)
        << text;
    EXPECT_NE(text.find("test_text.cpp"), std::string::npos);  // the frame of the throw
}

// A comma, a quote, LF or CR makes a field quoted, and quotes inside it are doubled: say "hi"
// becomes "say ""hi""".
TEST(CsvWriter, QuotesOnlyFieldsThatNeedIt)
{
    struct Case {
        std::string field;
        std::string written;
    } cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"bare\rreturn", "\"bare\rreturn\""},  // a lone CR would split the row for most readers
        {"", ""},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, since append_csv_field adds to what is already there.
        std::string out;
        append_csv_field(out, c.field);
        EXPECT_EQ(out, c.written) << c.field;
    }
    std::string line;
    // nullopt writes nothing between its commas, just as an empty string does, and the line ends
    // in CRLF.
    append_csv_line(line, {std::string("a"), std::nullopt, std::string("x\ry")});
    EXPECT_EQ(line, "a,,\"x\ry\"\r\n");
}
