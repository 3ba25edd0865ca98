// Mail messages: subject, date and attachments as the store needs them.
#include <gtest/gtest.h>

#include "collectors/mail/mail_message.h"
#include "support/base64.h"
#include "support/log_capture.h"
#include "util/codec.h"
#include "util/exception.h"

using namespace tavrin;
using tavrin::test::b64;
using tavrin::test::LogCapture;

namespace {

// Gives the raw GB18030 bytes of a text, to be placed in a header directly or wrapped in base64.
std::string gb(const std::string& s) { return encode_text(s, "GB18030", true); }

// The fixed MIME headers are appended directly, so the headers passed in must end with a line
// break; otherwise their last line would run into MIME-Version.
std::string message(const std::string& headers, const std::string& body = "hello\r\n")
{
    return headers + "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" + body;
}

// A TNEF stream with one attachment per (name, data): the title attribute, the data
// attribute and the MAPI long file name.
std::string tnef(const std::vector<std::pair<std::string, std::string>>& files, bool break_checksum = false)
{
    // Numbers in TNEF are little-endian, so 0x3707 is written as the bytes 07 37.
    auto u16 = [](unsigned v) { return std::string{static_cast<char>(v & 255), static_cast<char>(v >> 8)}; };
    auto u32 = [&](unsigned v) { return u16(v & 0xFFFF) + u16(v >> 16); };
    // Writes one attribute of attachment level: the level byte 2, the id, the length, the data and
    // a 16-bit checksum. The length counts the data alone.
    auto attribute = [&](unsigned id, const std::string& data) {
        unsigned sum = 0;
        // The checksum is the plain sum of the data bytes: "AAA" gives 3 * 65 = 195. The bytes are
        // taken as unsigned, since a signed char above 127 would subtract from the sum.
        for (unsigned char c : data) sum += c;
        // One too many makes each attribute written here fail its check while its length and
        // layout stay correct.
        if (break_checksum) ++sum;
        return std::string(1, '\x02') + u32(id) + u32(static_cast<unsigned>(data.size())) + data + u16(sum & 0xFFFF);
    };
    std::string out = u32(0x223E9F78) + u16(1);
    // Written out because it is a message-level attribute, level 1, while the helper writes level
    // 2. Its data bytes are 0, 0, 1, 0, so its checksum is 1, and break_checksum does not touch
    // it.
    out += std::string(1, '\x01') + u32(0x00089006) + u32(4) + u32(0x00010000) + u16(1);  // attTnefVersion
    for (const auto& [name, data] : files) {
        // This attribute starts a new attachment in the stream, so it has to come before the title
        // and data of each file.
        out += attribute(0x00069002, std::string(14, '\0'));  // attAttachRenddata
        // The title ends with a zero byte that counts as part of the data.
        out += attribute(0x00018010, name + std::string(1, '\0'));  // attAttachTitle
        out += attribute(0x0006800F, data);  // attAttachData
        // A count of one property, its type 30, its id, and then a count of one value, which
        // strings carry as well.
        std::string mapi = u32(1) + u16(30) + u16(0x3707) + u32(1);  // one PT_STRING8 long file name
        // The prefix differs from the title, so a test can tell which of the two names the reader
        // took: "a.xls" is the title and "long-a.xls" the long name.
        const std::string value = "long-" + name + std::string(1, '\0');
        // The length includes the closing zero but not the padding. For "long-a.xls" it is 11;
        // with the 16 bytes in front that makes 27, and one zero pads the block to 28, a multiple
        // of four.
        mapi += u32(static_cast<unsigned>(value.size())) + value;
        while (mapi.size() % 4) mapi += '\0';
        out += attribute(0x00069005, mapi);  // attAttachment
    }
    return out;
}

}  // namespace

TEST(MailMessage, SubjectsDecodeByTheirCharsets)
{
    // The raw header text and the UTF-8 text expected from it. The rows labelled GB2312 need a
    // decoder wider than the label, since senders put characters outside that set under it.
    struct Case {
        const char* what;
        std::string raw;
        std::string expected;
    } cases[] = {
        {"one UTF-8 B word", "=?utf-8?B?" + b64("基金日报") + "?=", "基金日报"},
        {"plain and encoded runs", "Re: =?UTF-8?B?" + b64("日报") + "?=", "Re: 日报"},
        {"space between words dropped", "=?utf-8?B?" + b64("基金") + "?= =?utf-8?B?" + b64("日报") + "?=", "基金日报"},
        {"Q encoding", "=?utf-8?Q?a_b=E6=97=A5?=", "a b日"},
        {"GB2312 label over GBK bytes", "=?gb2312?B?" + b64(gb("鍩")) + "?=", "鍩"},
        {"GBK", "=?GBK?B?" + b64(gb("估值表")) + "?=", "估值表"},
        {"no encoded word", "plain subject", "plain subject"},
        {"raw 8-bit GB18030 bytes", gb("估值表"), "估值表"},
        // what does not decode becomes U+FFFD, in place
        {"a UTF-8 word cut inside a character", "=?utf-8?Q?abc=E2?=", "abc\uFFFD"},
        {"a stray byte inside a UTF-8 word", "=?UTF-8?B?" + b64("日\xff报") + "?=", "日\uFFFD报"},
        {"GB2312 label over bytes no GB code reads",
         "=?gb2312?B?" + b64(gb("估") + "\xff" + gb("值")) + "?=", "估\uFFFD值"},
    };
    for (const auto& c : cases) EXPECT_EQ(Mail::decode_value(c.raw), c.expected) << c.what;
    // In a plain header value an unknown charset is an error, unlike in an attachment name, which
    // falls back to GB18030 with a warning.
    EXPECT_THROW(Mail::decode_value("=?x-no-such-charset?B?YQ==?="), Error);
}

TEST(MailMessage, DatesKeepTheirZoneAndUnreadableOnesStayEmpty)
{
    using namespace std::chrono;
    // The zone -0000 is read as an offset of 0 and does not leave the date empty.
    Mail utc(message("Date: Fri, 05 Mar 2021 10:00:00 -0000\r\nSubject: x\r\n"));
    ASSERT_TRUE(utc.date);
    EXPECT_EQ(utc.date->offset_minutes, 0);
    EXPECT_EQ(utc.date->format("%Y-%m-%d %H:%M:%S"), "2021-03-05 10:00:00");
    Mail east(message("Date: Fri, 05 Mar 2021 10:00:00 +0800\r\n"));
    ASSERT_TRUE(east.date);
    EXPECT_EQ(east.date->offset_minutes, 480);
    // format prints the sender's local time, so the text equals the one above although the moment
    // differs by eight hours.
    EXPECT_EQ(east.date->format("%Y-%m-%d %H:%M:%S"), "2021-03-05 10:00:00");
    // The stored moment is in UTC: 10:00 at +0800 is 02:00.
    EXPECT_EQ(east.date->utc, sys_days{2021y / March / 5} + 2h);
    EXPECT_EQ(east.subject, "");  // no Subject header

    LogCapture logs;
    // The subject and the object stay usable; an unreadable date only leaves the field empty and
    // logs the header text as an error.
    Mail bad(message("Date: sometime soon\r\nSubject: x\r\n"));
    EXPECT_FALSE(bad.date);
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "邮件日期转换失败：sometime soon"));
    // A missing header gives the same empty field but only a debug line, so the log tells the two
    // cases apart.
    Mail none(message("Subject: x\r\n"));
    EXPECT_FALSE(none.date);
    EXPECT_TRUE(logs.contains(log4cplus::DEBUG_LOG_LEVEL, "从邮件上下文中取得邮件日期失败!"));
}

TEST(MailMessage, InternalDates)
{
    using namespace std::chrono;
    // The day is padded with a space, as IMAP does for single digits, and the rest of the server's
    // answer stands around the date.
    auto d = Mail::internal_date_to_date_time(R"(1 (UID 7 INTERNALDATE " 5-Mar-2021 09:15:00 -0500"))");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->offset_minutes, -300);
    // 09:15 at five hours behind UTC is 14:15 UTC, and the offset is kept as -300 minutes.
    EXPECT_EQ(d->utc, sys_days{2021y / March / 5} + 14h + 15min);
    EXPECT_TRUE(Mail::internal_date_to_date_time(R"(INTERNALDATE "17-Jul-1996 02:44:25 +0700")"));
    // The same date as above with a lowercase month is not accepted: the month name is matched by
    // case.
    EXPECT_FALSE(Mail::internal_date_to_date_time(R"(INTERNALDATE "17-jul-1996 02:44:25 +0700")"));
    EXPECT_FALSE(Mail::internal_date_to_date_time("1 (UID 7)"));
}

TEST(MailMessage, AttachmentsFromNestedPartsWithTheirEncodedNames)
{
    // The outer container holds a text body, an inner container with three named parts, and a TNEF
    // part. The first name is split over two RFC 2231 pieces, which must be joined in number order
    // and percent-decoded to give 估值表.xls.
    const std::string text =
        "Subject: =?UTF-8?B?" + b64("基金日报") +
        "?=\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
        "--outer\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
        "--outer\r\nContent-Type: multipart/mixed; boundary=\"inner\"\r\n\r\n"
        "--inner\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment;\r\n filename*0*=UTF-8''%E4%BC%B0%E5%80%BC;\r\n filename*1*=%E8%A1%A8.xls\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        b64("xls bytes") +
        "\r\n"
        "--inner\r\nContent-Type: application/pdf; name=\"=?GBK?B?" +
        b64(gb("报告")) +
        "?=.pdf\"\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\npdf=3Dbytes\r\n"
        "--inner\r\nContent-Type: text/csv; name=\"" +
        gb("持仓") +
        ".csv\"\r\n\r\na,b\r\n"
        "--inner--\r\n"
        "--outer\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        b64(tnef({{"a.xls", "AAA"}, {"b.pdf", "BB"}})) +
        "\r\n"
        "--outer--\r\n";
    Mail mail(text);
    EXPECT_EQ(mail.subject, "基金日报");
    const auto files = mail.get_attachment();
    // Three files from the inner container and two from the TNEF part, in the order of the
    // message. The text body has no name and is not counted.
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[0], (Attachment{"估值表.xls", "xls bytes"}));
    // The name is an encoded word with plain ".pdf" right behind it, so both runs have to be
    // joined.
    EXPECT_EQ(files[1].first, "报告.pdf");
    // =3D is the quoted-printable form of the equals sign. Only the start is compared, so a line
    // break at the end would not matter.
    EXPECT_EQ(files[1].second.rfind("pdf=bytes", 0), 0u);
    // This name stands in the header as raw GB18030 bytes, with no charset label to go by.
    EXPECT_EQ(files[2].first, "持仓.csv");
    // the TNEF container gives its inner files, not itself
    EXPECT_EQ(files[3], (Attachment{"long-a.xls", "AAA"}));
    EXPECT_EQ(files[4], (Attachment{"long-b.pdf", "BB"}));
}

TEST(MailMessage, ABrokenTnefContainerFailsTheAttachments)
{
    const std::string text =
        "Subject: x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        b64(tnef({{"a.xls", "AAA"}}, true)) + "\r\n--b--\r\n";
    // Parsing the message succeeds, because the base64 around the container is intact; the wrong
    // checksum is met only when the attachments are taken.
    Mail mail(text);
    EXPECT_THROW(mail.get_attachment(), Error);
    // The same error type comes from calling the TNEF reader directly on bytes that do not begin
    // like a TNEF stream.
    EXPECT_THROW(tnef_attachments("not a tnef stream"), Error);
}

TEST(MailMessage, TruncatedAndMalformedMessagesGiveWhatTheyHold)
{
    // Two base64 parts of different size. Cuts in steps of seven fall in the headers, the
    // boundaries and the encoded data alike.
    const std::string whole =
        "Subject: x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=\"a.csv\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        b64("first file") +
        "\r\n--b\r\nContent-Type: application/octet-stream; name=\"b.csv\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        b64(std::string(300, 'z')) + "\r\n--b--\r\n";
    // cut at every point: never a crash; what is whole comes out
    for (size_t cut = 0; cut <= whole.size(); cut += 7) {
        // The project's own Error is an accepted outcome of a cut message. Another exception type
        // is not caught here and fails the test.
        try {
            Mail mail(whole.substr(0, cut));
            for (const auto& [name, content] : mail.get_attachment()) {
                // The content is checked only once the cut lies past the start of the second
                // boundary; before that, the first part may not have arrived in full.
                if (name == "a.csv" &&
                    cut > whole.find("--b\r\nContent-Type: application/octet-stream; name=\"b.csv\"")) {
                    EXPECT_EQ(content, "first file") << cut;
                }
            }
        } catch (const Error&) {}
    }
    // not a message at all: our own failure, which the clients log and skip, or no attachment
    try {
        Mail garbage(std::string("\x00\xff\xfe garbage\r\n\r\n", 17));
        EXPECT_TRUE(garbage.get_attachment().empty());
    } catch (const Error&) {}
}

TEST(MailMessage, ADamagedPartGivesNoAttachmentButIsNamedWithWhy)
{
    // The ten bytes of "first file" encode to 16 characters ending in two padding signs; the 300
    // bytes encode to 400 characters without padding. The damaged rows rely on these lengths.
    const std::string a64 = b64("first file"), b64_whole = b64(std::string(300, 'z'));
    // Hides the file's message() helper inside this test. With end set to false the closing
    // boundary is left out, as in a message that broke off.
    auto message = [](const std::string& a, const std::string& b, bool end = true) {
        return "Subject: x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
               "--b\r\nContent-Type: application/octet-stream; name=\"a.csv\"\r\nContent-Transfer-Encoding: "
               "base64\r\n\r\n" +
               a +
               "\r\n--b\r\nContent-Type: application/octet-stream; name=\"b.csv\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n" +
               b + (end ? "\r\n--b--\r\n" : "");
    };
    struct Case {
        const char* what;
        std::string text;
        // Names expected from get_attachment, in message order.
        std::vector<std::string> whole;
        // Names of the parts held back, each with the reason given for it.
        std::vector<std::pair<std::string, std::string>> damaged;
    };
    std::string flipped = a64;
    // The asterisk is outside the base64 alphabet, and replacing a character keeps the length, so
    // the invalid character is the one thing wrong.
    flipped[3] = '*';
    // Each row damages one part in one way and expects the other part to come out. The cut keeps
    // 36 characters, nine full groups of four, so the base64 looks complete and only the missing
    // boundary gives it away. Dropping one character leaves 15, which is no multiple of four.
    const std::vector<Case> cases = {
        {"whole", message(a64, b64_whole), {"a.csv", "b.csv"}, {}},
        {"cut inside the last part",
         message(a64, b64_whole.substr(0, 36), false),
         {"a.csv"},
         {{"b.csv", "邮件在附件结束前中断"}}},
        {"a character outside base64", message(flipped, b64_whole), {"b.csv"}, {{"a.csv", "base64中有无效字符"}}},
        {"base64 one character short", message(a64.substr(1), b64_whole), {"b.csv"}, {{"a.csv", "base64的长度不完整"}}},
        {"text after the padding", message(a64 + "QQ", b64_whole), {"b.csv"}, {{"a.csv", "base64的填充符后还有内容"}}},
    };
    for (const auto& c : cases) {
        Mail mail(c.text);
        std::vector<std::string> names;
        for (const auto& [name, content] : mail.get_attachment()) {
            names.push_back(name);
            EXPECT_EQ(content, name == "a.csv" ? "first file" : std::string(300, 'z')) << c.what;
        }
        // A damaged part must be absent from the result, not present with partial content.
        EXPECT_EQ(names, c.whole) << c.what;
        // For the undamaged message the expected list is empty, so this also catches a false
        // report.
        EXPECT_EQ(mail.damaged_attachments(), c.damaged) << c.what;
    }
    // cut anywhere before the closing boundary: whatever comes out is whole
    const std::string whole = message(a64, b64_whole);
    // The loop stops before the closing boundary, so each message here is unfinished. A part may
    // be missing from the result, but one that is returned must have its full content.
    for (size_t cut = 0; cut < whole.find("\r\n--b--"); cut += 5) {
        try {
            Mail mail(whole.substr(0, cut));
            for (const auto& [name, content] : mail.get_attachment())
                EXPECT_EQ(content, name == "a.csv" ? "first file" : std::string(300, 'z')) << cut;
        } catch (const Error&) {}
    }
}

TEST(MailMessage, AnUnknownCharsetOrBadBytesCostOnlyTheirOwnName)
{
    // Three parts with a doubtful name and one plain part at the end: an unknown charset in RFC
    // 2231 form, an unknown charset in an encoded word, and a byte that is not UTF-8.
    const std::string text =
        "Subject: x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename*=x-unknown''report.csv\r\n\r\nR\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"=?x-unknown?B?" +
        b64(gb("估值") + ".xls") +
        "?=\"\r\n\r\nV\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename*=UTF-8''%E6%97%A5%FF.csv\r\n\r\nD\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=\"ok.csv\"\r\n\r\nOK\r\n--b--\r\n";
    LogCapture logs;
    Mail mail(text);
    const auto files = mail.get_attachment();
    // No part is lost because of its name, and the trouble with one does not reach the next.
    ASSERT_EQ(files.size(), 4u);
    // an unknown charset is read as GB18030, with a warning that names it
    EXPECT_EQ(files[0], (Attachment{"report.csv", "R"}));
    // The bytes under the unknown label really are GB18030, so the fallback gives back the
    // intended name.
    EXPECT_EQ(files[1], (Attachment{"估值.xls", "V"}));
    // The charset is logged in capitals although the header writes it in lowercase, and the
    // resulting name is added so the file can be found.
    EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL, "附件名的字符集[X-UNKNOWN]未知，已按GB18030读取：report.csv"));
    EXPECT_TRUE(logs.contains(log4cplus::WARN_LOG_LEVEL, "附件名的字符集[X-UNKNOWN]未知，已按GB18030读取：估值.xls"));
    // undecodable bytes of an RFC 2231 value become U+FFFD
    EXPECT_EQ(files[2], (Attachment{"日\uFFFD.csv", "D"}));
    EXPECT_EQ(files[3], (Attachment{"ok.csv", "OK"}));
}
