/*
 * Turns the full text of a mail into a date, a subject and a list of named attachment bytes. The
 * constructor parses the text once and keeps the GMime message; each attachment getter then walks
 * that message anew and keeps no result. The walk reads names from raw header values, so GMime's
 * own charset choices stay out of it, and sends them through the same decoder as the subject. A
 * named part then goes to the damaged list, gives its content bytes, or, as a TNEF container, is
 * opened into its inner files. Two date readers and a formatter share the ZonedTime form, UTC plus
 * offset.
 */
#include "collectors/mail/mail_message.h"

#include <gmime/gmime.h>
extern "C" {  // the TNEF library's header declares C functions without saying so
#include <ytnef.h>
}

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <regex>

#include "util/codec.h"
#include "util/exception.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace {

// GMime has to be initialised before its parser or its date reader is used, so the Mail
// constructor and parse_mail_date both call this first. With call_once, a second thread arriving
// early waits until the initialisation is finished.
void init_gmime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Gives back one GObject reference. A GPtr is therefore only for objects this code owns, such as
// the streams, the parser and the parsed message; parts, header lists and content wrappers are
// lent by GMime and stay raw pointers.
template <class T>
struct GUnref {
    void operator()(T* p) const
    {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// Raw header bytes: UTF-8 when they are, else the legacy Chinese code page of the senders.
std::string raw_text(std::string_view bytes)
{
    // UTF-8 is tested first because its byte patterns seldom occur by chance in GB18030 text,
    // while a GB18030 decoder accepts many UTF-8 sequences and would give wrong characters. Plain
    // ASCII passes here too.
    if (is_utf8(bytes)) return std::string(bytes);
    return decode_text(bytes, "GB18030", false);
}

// Decodes one run's bytes in its charset, with the fallbacks of the system. An unknown charset
// fails the value, unless `unknown` collects it: then the run is read as GB18030.
std::string decode_run(const std::string& bytes, std::string charset, std::vector<std::string>* unknown = nullptr)
{
    // The comparison with GB2312 below relies on upper case. The lambda takes an unsigned char
    // because toupper is undefined for negative values.
    std::transform(charset.begin(), charset.end(), charset.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (charset.empty()) charset = "UTF-8";
    if (!is_known_charset(charset)) {
        // Without a collector the error leaves decode_value, and for a Subject it leaves the Mail
        // constructor as well. File names come with a collector, so they take the branch below.
        if (!unknown) throw Error(format("unknown encoding: {}", charset));
        unknown->push_back(charset);
        return decode_text_replacing(bytes, "GB18030");
    }
    try {
        return decode_text(bytes, charset, true);
    } catch (const std::exception&) {
        // GB2312 labels are often put on GBK text, which GB18030 reads whole; what still does
        // not decode shows as U+FFFD
        return decode_text_replacing(bytes, charset == "GB2312" ? "GB18030" : charset);
    }
}

// Decodes a raw header value: RFC 2047 words in their charsets, the rest as it stands.
std::string decode_header_value(const std::string& raw, std::vector<std::string>* unknown);

// RFC 2047 Q encoding: an underscore is a space and =XX is one byte, so "a_=C4=E3" gives 'a', a
// space and the bytes C4 E3. An equals sign without two hex digits after it is kept as it stands.
// The result is still bytes in the word's charset.
std::string decode_q(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
            out += ' ';
        } else if (text[i] == '=' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
                   hex_digit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Gathers six bits per character and puts out a byte as soon as eight are waiting. For "TWFp", T
// and W give 12 bits, of which the top eight are 'M'; F completes 'a' and p completes 'i'. Bits
// left over at the end are dropped.
std::string decode_b(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const size_t v = alphabet.find(c);
        if (v == std::string::npos) continue;  // padding and stray characters
        // Bits already put out are never cleared; they shift off the top of the unsigned value,
        // and the mask below keeps them out of the next byte.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

// Removes only the line breaks. The space or tab that begins a folded line stays, so plain words
// remain apart; between two encoded words decode_header_value drops it.
std::string unfold(std::string s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' || s[i] == '\n') continue;
        out += s[i];
    }
    return trim(out);
}

// The raw, unfolded value of an object's header; nullopt when it has none.
std::optional<std::string> raw_header(GMimeObject* object, const char* name)
{
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    if (!list) return std::nullopt;
    GMimeHeader* header = g_mime_header_list_get_header(list, name);
    if (!header) return std::nullopt;
    // The raw value still has its encoded words and 8-bit bytes, which the decoders here need. A
    // header without a value gives an empty string, which differs from nullopt: the header is
    // there.
    const char* raw = g_mime_header_get_raw_value(header);
    return unfold(raw ? raw : "");
}

// --- parameters of Content-Type and Content-Disposition (RFC 2045, RFC 2231) ---------------

struct Segment {
    // The value without its quotes and backslash escapes; percent codes are still in it.
    std::string value;
    bool extended = false;  // percent-encoded, with charset'language' in the first segment
};

// Used for extended segments only, since a percent sign in a plain parameter is just a character.
// A % that two hex digits do not follow is kept, so "100%" comes through unchanged.
std::string percent_decode(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_digit_value(s[i + 1]) >= 0 && hex_digit_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The named parameter of a header value, continuations joined and decoded; nullopt when the
// header does not carry it. Unknown charsets are read as GB18030 and collected in `unknown`.
std::optional<std::string> header_parameter(const std::string& header, const std::string& wanted,
                                            std::vector<std::string>& unknown)
{
    // Keyed by continuation number, so segments are joined in numeric order even when the header
    // lists them otherwise. A number that comes twice keeps the later value.
    std::map<int, Segment> segments;
    bool found = false;
    // Starting at the first semicolon skips the media type or disposition itself. From here on, i
    // stands on a semicolon or is npos whenever the loop condition is tested, which is why i is
    // moved on before each continue below.
    size_t i = header.find(';');
    while (i != std::string::npos && i < header.size()) {
        ++i;  // past ';'
        while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
        const size_t eq = header.find('=', i);
        if (eq == std::string::npos) break;
        std::string name = to_lower(trim(header.substr(i, eq - i)));
        size_t j = eq + 1;
        while (j < header.size() && (header[j] == ' ' || header[j] == '\t')) ++j;
        std::string value;
        if (j < header.size() && header[j] == '"') {
            // Inside quotes a semicolon belongs to the value, so "a;b.txt" stays one name, and a
            // backslash gives way to the character after it. The search for the next parameter
            // starts at the closing quote for the same reason.
            for (++j; j < header.size() && header[j] != '"'; ++j) {
                if (header[j] == '\\' && j + 1 < header.size()) ++j;
                value += header[j];
            }
            i = header.find(';', j);
        } else {
            const size_t end = header.find(';', j);
            value = trim(header.substr(j, end == std::string::npos ? std::string::npos : end - j));
            i = end;
        }
        // name, name*, name*N, name*N*
        Segment seg{value, false};
        // The trailing star has to go before the number is read: "filename*1*" becomes extended
        // with "filename*1" left, and the next step splits that into "filename" and 1. A plain
        // "filename*" ends with index 0.
        if (!name.empty() && name.back() == '*') {
            seg.extended = true;
            name.pop_back();
        }
        int index = 0;
        const size_t star = name.find('*');
        if (star != std::string::npos) {
            auto n = parse_int(name.substr(star + 1));
            // A star followed by something other than a number is no continuation; the parameter
            // is passed over.
            if (!n) continue;
            index = static_cast<int>(*n);
            name = name.substr(0, star);
        }
        if (name != wanted) continue;
        found = true;
        segments[index] = seg;
    }
    if (!found) return std::nullopt;
    std::string charset;
    // Bytes are joined first and decoded once at the end, because a multi-byte character may be
    // split between two segments.
    std::string bytes;
    bool any_extended = false;
    for (auto& [index, seg] : segments) {
        if (seg.extended) {
            any_extended = true;
            std::string v = seg.value;
            // Only the first segment carries the charset and language. In UTF-8'en'a%20b the
            // quotes are at 5 and 8, which gives the charset "UTF-8" and the value "a%20b".
            // Without two quotes the whole value is taken and the charset stays empty.
            if (index == 0) {
                const size_t q1 = v.find('\'');
                const size_t q2 = q1 == std::string::npos ? std::string::npos : v.find('\'', q1 + 1);
                if (q2 != std::string::npos) {
                    charset = v.substr(0, q1);
                    v = v.substr(q2 + 1);
                }
            }
            bytes += percent_decode(v);
        } else {
            bytes += seg.value;
        }
    }
    // Plain values, and extended ones that name no charset, are judged by their bytes. Encoded
    // words in a plain value pass through here untouched; walk decodes them afterwards.
    if (any_extended && !charset.empty()) return decode_run(bytes, charset, &unknown);
    return raw_text(bytes);
}

// --- the walk over the parts -------------------------------------------------------------------

std::string part_content(GMimePart* part)
{
    // Writing the wrapper to a stream undoes the transfer encoding. A part without content gives
    // an empty string; only a failed write throws.
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper) return {};
    // room for the decoded bytes from the start (base64 decodes to three quarters), so that a
    // large attachment is not copied again each time the buffer grows
    const gint64 encoded = g_mime_stream_length(g_mime_data_wrapper_get_stream(wrapper));
    // Only a starting size: the array still grows when needed. An unknown length, given as -1,
    // starts it at zero, and the cap of 1 GiB limits what a huge part reserves up front.
    GByteArray* room =
        g_byte_array_sized_new(encoded > 0 ? static_cast<guint>(std::min<gint64>(encoded, 1LL << 30)) : 0);
    GPtr<GMimeStream> out(g_mime_stream_mem_new_with_byte_array(room));
    if (g_mime_data_wrapper_write_to_stream(wrapper, out.get()) < 0) throw Error("附件内容解码失败");
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    // Taken by length, so zero bytes in binary content are kept.
    return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

// Why a part's base64 content is not valid base64 (a character outside the alphabet, padding
// inside the text, a length that is no whole number of quads); nothing when it is.
std::optional<std::string> base64_fault(GMimePart* part)
{
    // Works on the still encoded text, not on decoded bytes. Parts in other encodings are never
    // reported.
    if (g_mime_part_get_content_encoding(part) != GMIME_CONTENT_ENCODING_BASE64) return std::nullopt;
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper) return std::nullopt;
    GMimeStream* encoded = g_mime_data_wrapper_get_stream(wrapper);
    // The stream is lent by the content wrapper and its position is shared with other readers, so
    // reading has to begin with a rewind. An earlier check that stopped at a fault leaves it in
    // the middle.
    g_mime_stream_reset(encoded);
    size_t significant = 0, padding = 0;
    char buf[1 << 14];
    for (gssize n; (n = g_mime_stream_read(encoded, buf, sizeof buf)) > 0;) {
        for (gssize i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
            if (c == '=') {
                ++padding;
                continue;
            }
            const bool alphabet =
                (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
            if (!alphabet) return std::string("base64中有无效字符");
            if (padding) return std::string("base64的填充符后还有内容");
            ++significant;
        }
    }
    g_mime_stream_reset(encoded);
    // "YWI=" counts 3 + 1 = 4 and passes; "YWI" counts 3 and is reported as incomplete. "YWJj===="
    // has a length of 8 but four padding signs, which the first test catches. Empty content counts
    // 0 and passes.
    if (padding > 2 || (significant + padding) % 4 != 0) return std::string("base64的长度不完整");
    return std::nullopt;
}

// What one walk finds. Each damaged entry is a file name and the reason. A part goes to one list
// at most, and a TNEF container may add several attachments.
struct Walked {
    std::vector<Attachment> attachments;
    std::vector<std::pair<std::string, std::string>> damaged;
};

// `contents`: the whole attachments' bytes are decoded; without it only the damaged are named.
void walk(GMimeObject* object, Walked& out, bool contents, const char* damage = nullptr)
{
    // The walk goes depth first in part order, which gives the attachments their order. A message
    // without a body part ends here.
    if (!object) return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        // a multipart the message ends inside: its last part is cut off
        const bool cut = !multipart->write_end_boundary;
        // A reason handed down from above covers everything beneath it. Otherwise only the last
        // child of an unclosed multipart gets one: of three parts, 0 and 1 are still usable and 2
        // is reported.
        for (int i = 0; i < count; ++i)
            walk(g_mime_multipart_get_part(multipart, i), out, contents,
                 damage ? damage : (cut && i == count - 1 ? "邮件在附件结束前中断" : nullptr));
        return;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        // An attached mail is entered, so its attachments count as those of the outer mail; the
        // attached mail itself is not listed.
        if (inner) walk(g_mime_message_get_mime_part(inner), out, contents, damage);
        return;
    }
    if (!GMIME_IS_PART(object)) return;
    std::optional<std::string> name;
    std::vector<std::string> unknown;  // charsets of the name that are not known
    if (auto disposition = raw_header(object, "Content-Disposition"))
        name = header_parameter(*disposition, "filename", unknown);
    // The name in Content-Type is used only when Content-Disposition carries no filename. A
    // filename that is present but empty counts as found.
    if (!name)
        if (auto type = raw_header(object, "Content-Type")) name = header_parameter(*type, "name", unknown);
    // A part without a name in either header, such as the usual body text, is no attachment and
    // appears in neither list.
    if (!name) return;
    // an unknown charset costs only this name: it is read as GB18030, and the operator is told
    std::string file_name = decode_header_value(*name, &unknown);
    for (const auto& charset : unknown)
        TLOG_WARN(format("附件名的字符集[{}]未知，已按GB18030读取：{}", charset, file_name));
    // Faults are settled before `contents` is looked at, so both getters agree on which parts are
    // damaged. A reason from above spares the base64 check.
    std::optional<std::string> fault = damage ? std::optional<std::string>(damage) : base64_fault(GMIME_PART(object));
    if (fault) {
        out.damaged.emplace_back(std::move(file_name), std::move(*fault));
        return;
    }
    // Since the damaged-only walk stops here, errors from decoding content or opening a TNEF
    // container can come from get_attachment() alone.
    if (!contents) return;
    std::string content = part_content(GMIME_PART(object));
    GMimeContentType* type = g_mime_object_get_content_type(object);
    // The content type decides, not the file name, and the container's own name is dropped. An
    // Error from a broken container ends the whole walk, so the call returns none of the mail's
    // attachments.
    if (type && g_mime_content_type_is_type(type, "application", "ms-tnef")) {
        for (auto& inner : tnef_attachments(content)) out.attachments.push_back(std::move(inner));
        return;
    }
    out.attachments.emplace_back(std::move(file_name), std::move(content));
}

}  // namespace

// Keeps the GMime types out of the header. In a Mail made by the protected constructor the pointer
// to it is null, which the getters test.
struct Mail::Parsed {
    GPtr<GMimeMessage> message;
};

// A date that is missing or unreadable is logged and leaves `date` empty, and a missing Subject
// leaves `subject` empty; neither stops construction.
Mail::Mail(const std::string& bytes) : parsed_(std::make_shared<Parsed>())
{
    init_gmime();
    // The memory stream holds its own copy of the bytes, so the kept message does not depend on
    // the caller's string.
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    parsed_->message.reset(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!parsed_->message) throw Error("邮件格式无法解析");
    GMimeObject* object = GMIME_OBJECT(parsed_->message.get());

    if (auto text = raw_header(object, "Date")) {
        date = parse_mail_date(*text);
        if (!date) {
            TLOG_ERROR(format("邮件日期转换失败：{}", *text));
            TLOG_DEBUG(format("Exception: 无法读取的日期：{}", *text));
        }
    } else {
        TLOG_DEBUG(format("邮件没有Date头：{}", raw_header(object, "Message-ID").value_or("")));
        TLOG_DEBUG("从邮件上下文中取得邮件日期失败!");
    }
    if (auto text = raw_header(object, "Subject")) subject = decode_value(*text);
}

Mail::~Mail() = default;

// Decodes the content anew on each call, so a caller that needs the bytes twice should keep the
// result.
std::vector<Attachment> Mail::get_attachment() const
{
    Walked out;
    if (parsed_ && parsed_->message) walk(g_mime_message_get_mime_part(parsed_->message.get()), out, true);
    // A member of a local object is not moved on return by itself; without std::move every
    // attachment's bytes would be copied.
    return std::move(out.attachments);
}

// Runs the same walk without decoding content. Base64 parts are still read through, and warnings
// about unknown name charsets are logged here as well as in get_attachment().
std::vector<std::pair<std::string, std::string>> Mail::damaged_attachments() const
{
    Walked out;
    if (parsed_ && parsed_->message) walk(g_mime_message_get_mime_part(parsed_->message.get()), out, false);
    return std::move(out.damaged);
}

// The null collector makes an unknown charset an Error.
std::string Mail::decode_value(const std::string& raw) { return decode_header_value(raw, nullptr); }

namespace {

std::string decode_header_value(const std::string& raw, std::vector<std::string>* unknown)
{
    // The groups are the charset, the encoding letter and the encoded text. A word with a space or
    // question mark in its text does not match and stays as plain text.
    static const std::regex word(R"(=\?([^?\s]+)\?([BbQq])\?([^?\s]*)\?=)");
    struct Run {
        bool encoded;
        std::string charset;
        std::string bytes;
    };
    std::vector<Run> runs;
    size_t pos = 0;
    bool any = false;
    for (std::sregex_iterator it(raw.begin(), raw.end(), word), end; it != end; ++it) {
        const auto& m = *it;
        const size_t at = static_cast<size_t>(m.position(0));
        std::string between = raw.substr(pos, at - pos);
        // white space between two encoded words is dropped
        const bool only_space = between.find_first_not_of(" \t") == std::string::npos;
        // "=?utf-8?Q?a?= =?utf-8?Q?b?=" therefore reads "ab", while in "x =?utf-8?Q?a?=" the space
        // after x is kept because the run before it is not there or is plain.
        if (!between.empty() && !(only_space && !runs.empty() && runs.back().encoded))
            runs.push_back({false, {}, between});
        std::string charset = m[1].str();
        if (auto star = charset.find('*'); star != std::string::npos) charset.resize(star);  // RFC 2231 language
        // One letter case for all, so that neighbouring words labelled UTF-8 and utf-8 are joined
        // below.
        charset = to_lower(charset);
        const std::string text = m[3].str();
        // Each word is decoded by itself before joining, since a base64 word carries its own
        // padding and its leftover bits must not run into the next.
        std::string bytes = (m[2].str() == "B" || m[2].str() == "b") ? decode_b(text) : decode_q(text);
        // Senders may split a multi-byte character between two words. Joined as bytes it decodes
        // whole; decoded word by word, neither half would be readable.
        if (!runs.empty() && runs.back().encoded && runs.back().charset == charset) runs.back().bytes += bytes;
        else runs.push_back({true, charset, std::move(bytes)});
        pos = at + static_cast<size_t>(m.length(0));
        any = true;
    }
    // With no encoded word the UTF-8 test covers the entire value; otherwise each plain run is
    // judged on its own.
    if (!any) return raw_text(raw);
    if (pos < raw.size()) runs.push_back({false, {}, raw.substr(pos)});
    std::string out;
    for (const auto& r : runs) out += r.encoded ? decode_run(r.bytes, r.charset, unknown) : raw_text(r.bytes);
    return out;
}

}  // namespace

std::optional<ZonedTime> Mail::internal_date_to_date_time(const std::string& item)
{
    // The day may be padded with a space, as in " 7", which is trimmed before conversion. The
    // digit groups have fixed widths, so the stoi calls below always get short numbers.
    static const std::regex re(
        R"re(.*INTERNALDATE "([ 0-9][0-9])-([A-Z][a-z][a-z])-([0-9]{4}) ([0-9]{2}):([0-9]{2}):([0-9]{2}) ([-+])([0-9]{2})([0-9]{2})")re");
    std::smatch m;
    if (!std::regex_search(item, m, re)) return std::nullopt;
    unsigned month = 0;
    for (unsigned i = 0; i < 12; ++i)
        if (m[2].str() == imap_months[i]) month = i + 1;
    // The pattern accepts any three letters of the right case, so "Abc" gets this far and is
    // turned away here.
    if (month == 0) return std::nullopt;
    using namespace std::chrono;
    const int day = std::stoi(trim(m[1].str()));
    const year_month_day ymd{year{std::stoi(m[3].str())}, std::chrono::month{month},
                             std::chrono::day{static_cast<unsigned>(day)}};
    // Turns away days the month does not have, such as the 31st of February.
    if (!ymd.ok()) return std::nullopt;
    // "+0800" gives 8 * 60 + 0 = 480 minutes. The offset is subtracted from the local time to
    // reach UTC, so 01:30 +0800 is 17:30 on the day before.
    int offset = std::stoi(m[8].str()) * 60 + std::stoi(m[9].str());
    if (m[7].str() == "-") offset = -offset;
    const auto local =
        sys_days{ymd} + hours{std::stoi(m[4].str())} + minutes{std::stoi(m[5].str())} + seconds{std::stoi(m[6].str())};
    return ZonedTime{local - minutes{offset}, offset};
}

std::optional<ZonedTime> parse_mail_date(const std::string& text)
{
    // May be called before any Mail exists, so it cannot rely on the constructor's initialisation.
    init_gmime();
    GDateTime* parsed = g_mime_utils_header_decode_date(text.c_str());
    if (!parsed) return std::nullopt;
    const long long unix_seconds = g_date_time_to_unix(parsed);
    // GLib gives the offset in microseconds: for +0800 that is 28800000000, and divided by
    // 60000000 it is 480 minutes.
    const long long offset_us = g_date_time_get_utc_offset(parsed);
    g_date_time_unref(parsed);
    return ZonedTime{std::chrono::sys_seconds{std::chrono::seconds{unix_seconds}},
                     static_cast<int>(offset_us / 60000000LL)};
}

std::string ZonedTime::format(const std::string& pattern) const
{
    using namespace std::chrono;
    // Shifts to the writer's clock before splitting: 17:30 UTC with offset 480 becomes 01:30 of
    // the next day, so the date changes along with the hour.
    const auto local = utc + minutes{offset_minutes};
    // floor rounds towards the past, which keeps the time of day non-negative even before 1970.
    const auto day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss hms{local - day};
    auto two = [](long long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // A percent sign at the very end is copied as it stands, as is an unknown code with its
        // percent sign: "%H%q" at one o'clock gives "01%q".
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            out += pattern[i];
            continue;
        }
        switch (pattern[++i]) {
        case 'Y': out += std::to_string(static_cast<int>(ymd.year())); break;
        case 'm': out += two(static_cast<unsigned>(ymd.month())); break;
        case 'd': out += two(static_cast<unsigned>(ymd.day())); break;
        case 'H': out += two(hms.hours().count()); break;
        case 'M': out += two(hms.minutes().count()); break;
        case 'S': out += two(hms.seconds().count()); break;
        default: out += '%'; out += pattern[i];
        }
    }
    return out;
}

namespace {
// An 8-bit, NUL-terminated TNEF text.
std::string c_text(const variableLength& v)
{
    // The stated size bounds the search, so a text without a closing NUL ends there.
    const char* s = reinterpret_cast<const char*>(v.data);
    return raw_text(std::string(s, strnlen(s, static_cast<size_t>(v.size))));
}
}  // namespace

std::vector<Attachment> tnef_attachments(const std::string& data)
{
    TNEFStruct tnef;
    TNEFInitialize(&tnef);
    tnef.Debug = 0;
    std::string copy = data;  // the parser takes a writable buffer
    const int rc = TNEFParseMemory(reinterpret_cast<BYTE*>(copy.data()), static_cast<long>(copy.size()), &tnef);
    if (rc != 0) {
        // A parse that failed midway may already have allocated, so the structure is freed here
        // too.
        TNEFFree(&tnef);
        throw Error(format("winmail.dat解析失败（{}）", rc));
    }
    std::vector<Attachment> out;
    // The first element is a list head inside the structure; files begin at its next. The leading
    // :: picks the TNEF library's Attachment rather than the pair of the same name here.
    for (::Attachment* p = tnef.starting_attach.next; p; p = p->next) {
        // An entry without file data yields nothing.
        if (!p->FileData.data) continue;
        std::string name;
        // Names are tried in order: the Unicode long name, the 8-bit long name, then the title. An
        // entry with none of them is still returned, with an empty name. A property that is not
        // found comes back as MAPI_UNDEFINED, so that is compared before the pointer is read.
        variableLength* v = MAPIFindProperty(&p->MAPI, PROP_TAG(PT_UNICODE, PR_ATTACH_LONG_FILENAME));
        if (v != MAPI_UNDEFINED && v && v->size > 0) {
            std::u16string wide;
            // UTF-16 with the low byte first: 2D 4E gives 0x4E2D. An odd last byte is ignored, and
            // closing NULs are removed next.
            for (int i = 0; i + 1 < v->size; i += 2) wide += static_cast<char16_t>(v->data[i] | (v->data[i + 1] << 8));
            while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
            name = utf16_to_utf8(wide);
        } else if ((v = MAPIFindProperty(&p->MAPI, PROP_TAG(PT_STRING8, PR_ATTACH_LONG_FILENAME))) != MAPI_UNDEFINED &&
                   v && v->size > 0) {
            name = c_text(*v);
        } else if (p->Title.data && p->Title.size > 0) {
            name = c_text(p->Title);
        }
        // Copies the bytes out, as TNEFFree below releases the library's buffers.
        out.emplace_back(
            name, std::string(reinterpret_cast<const char*>(p->FileData.data), static_cast<size_t>(p->FileData.size)));
    }
    TNEFFree(&tnef);
    return out;
}

}  // namespace tavrin
