/*
 * Converts text between UTF-8 and other character sets, with UTF-16 as the middle form on the way
 * in and out. Names that mean UTF-8 are handled here without ICU; other names go through a
 * converter that the calling thread keeps and resets before each use. An unknown name and a
 * conversion that reports a negative length both end in Error, while the mode given when a
 * converter is opened decides what happens to input it cannot convert.
 */
#include "util/codec.h"

#include <cstdint>
#include <map>
#include <memory>

#include "platform/process.h"
#include "util/exception.h"
#include "util/module.h"
#include "util/text.h"

namespace tavrin {
namespace {

// ICU lives in a module of the program (util/icu_module.cpp), loaded by the first text that
// needs it: a process that only handles UTF-8 does not map it.
struct Icu {
    // `mode` carries a Mode value; a null result is taken to mean that the character set is
    // unknown.
    void* (*open)(const char* charset, int mode, int from_unicode);
    void (*close)(void* converter);
    void (*reset)(void* converter);
    int (*max_char_size)(void* converter);
    // Capacity and length count units of their own buffer: bytes for char, 16-bit units for
    // char16_t. A negative result is a failure, otherwise it is the length written.
    int32_t (*from_utf16)(void* converter, char* out, int32_t capacity, const char16_t* text, int32_t length);
    int32_t (*to_utf16)(void* converter, char16_t* out, int32_t capacity, const char* bytes, int32_t length);
    int32_t (*fold_case)(int32_t code_point);
};

const Icu& icu()
{
    // Filled once, by the first caller, while other threads wait; if a lookup throws, the next
    // call tries again.
    static const Icu entries = [] {
        Icu e{};
        e.open = module_entry<decltype(e.open)>(TAVRIN_ICU_MODULE, "tavrin_icu_open");
        e.close = module_entry<decltype(e.close)>(TAVRIN_ICU_MODULE, "tavrin_icu_close");
        e.reset = module_entry<decltype(e.reset)>(TAVRIN_ICU_MODULE, "tavrin_icu_reset");
        e.max_char_size = module_entry<decltype(e.max_char_size)>(TAVRIN_ICU_MODULE, "tavrin_icu_max_char_size");
        e.from_utf16 = module_entry<decltype(e.from_utf16)>(TAVRIN_ICU_MODULE, "tavrin_icu_from_utf16");
        e.to_utf16 = module_entry<decltype(e.to_utf16)>(TAVRIN_ICU_MODULE, "tavrin_icu_to_utf16");
        e.fold_case = module_entry<decltype(e.fold_case)>(TAVRIN_ICU_MODULE, "tavrin_icu_fold_case");
        return e;
    }();
    return entries;
}

// unique_ptr does not call this for a null pointer, so a failed open closes nothing.
struct ConverterCloser {
    void operator()(void* c) const { icu().close(c); }
};
using Converter = std::unique_ptr<void, ConverterCloser>;

// What a converter does with what it cannot convert.
enum Mode { Skip = 0, Stop = 1, Replace = 2 };

// Converters are costly to open: each thread keeps one per character set, mode and direction.
void* cached_converter(std::string_view charset, Mode mode, bool from_unicode)
{
    // Being per thread, the map needs no lock and no two threads share a converter's state.
    // Nothing is erased from it, so a returned pointer stays good until its thread ends; callers
    // must not close it.
    thread_local std::map<std::string, Converter> cache;
    // For example "GBK" with Stop, towards bytes, gives "GBK|1|f". The name is used as spelled, so
    // "gbk" has an entry of its own.
    std::string key = std::string(charset) + "|" + std::to_string(mode) + (from_unicode ? "|f" : "|t");
    auto it = cache.find(key);
    if (it == cache.end()) {
        Converter c(icu().open(std::string(charset).c_str(), mode, from_unicode));
        // Thrown before anything is stored, so an unknown name leaves no null entry behind.
        if (!c) throw Error(format("未知编码：{}", charset));
        it = cache.emplace(key, std::move(c)).first;
    }
    // The previous text may have failed midway and left the converter in a partial state, which
    // must not leak into this one.
    icu().reset(it->second.get());
    return it->second.get();
}

// The code point at `i` (a lone surrogate as itself), moving `i` past it.
unsigned next_utf16(std::u16string_view s, size_t& i)
{
    // The caller ensures that `i` is inside the text.
    unsigned cp = s[i++];
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and `i` moves by two.
    if (cp >= 0xD800 && cp <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
        cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i++] - 0xDC00);
    return cp;
}

bool is_utf8_name(std::string_view charset)
{
    std::string n = to_lower(charset);
    return n == "utf-8" || n == "utf8";
}

}  // namespace

// Decodes in one pass; bytes that are not well-formed UTF-8 are dropped, as sanitize_utf8
// drops them.
void append_utf8_as_utf16(std::string_view s, std::u16string& out)
{
    size_t i = 0;
    unsigned cp;
    while (i < s.size()) {
        // This relies on next_utf8 moving `i` on even when it returns false; otherwise the loop
        // would not end.
        if (!next_utf8(s, i, cp)) continue;
        // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten,
        // 0x200, give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
}

std::u16string utf8_to_utf16(std::string_view utf8)
{
    std::u16string out;
    // UTF-16 never takes more units than UTF-8 takes bytes (four bytes become two units), so one
    // allocation is enough.
    out.reserve(utf8.size());
    append_utf8_as_utf16(utf8, out);
    return out;
}

bool equal_ignoring_case(std::u16string_view a, std::u16string_view b)
{
    // Identical texts are settled here without loading ICU; below, only code points that differ
    // are folded.
    if (a == b) return true;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<int32_t>(next_utf16(a, i));
        const auto cb = static_cast<int32_t>(next_utf16(b, j));
        if (ca != cb && icu().fold_case(ca) != icu().fold_case(cb)) return false;
    }
    // Both must be used up: "ab" against "abc" leaves one unit over and is not equal.
    return i == a.size() && j == b.size();
}

void append_utf16_as_utf8(std::u16string_view s, std::string& out)
{
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form and is dropped.
            continue;
        }
        append_code_point(cp, out);
    }
}

// Picks the shortest form by range: U+20AC falls below 0x10000 and becomes E2 82 AC. Surrogates
// are not filtered here; append_utf16_as_utf8 drops them before calling.
void append_code_point(unsigned cp, std::string& out)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf16_to_utf8(std::u16string_view s)
{
    std::string out;
    // Three bytes per unit is the worst case; a surrogate pair needs only four for its two units.
    out.reserve(s.size() * 3);
    append_utf16_as_utf8(s, out);
    return out;
}

std::string encode_text(std::string_view utf8, std::string_view charset, bool strict)
{
    // `strict` makes no difference for UTF-8: malformed bytes are dropped either way.
    if (is_utf8_name(charset)) return sanitize_utf8(utf8);
    void* conv = cached_converter(charset, strict ? Stop : Skip, true);
    std::u16string src = utf8_to_utf16(utf8);
    // Sized for the longest character at every unit, so ten units at two bytes each get 36 bytes;
    // the resize below cuts it to what was written.
    std::string out(src.size() * static_cast<size_t>(icu().max_char_size(conv)) + 16, '\0');
    const int32_t n = icu().from_utf16(conv, out.data(), static_cast<int32_t>(out.size()), src.data(),
                                       static_cast<int32_t>(src.size()));
    if (n < 0) throw Error(format("无法以{}编码文本", charset));
    out.resize(static_cast<size_t>(n));
    return out;
}

namespace {

std::string decode_with(std::string_view bytes, std::string_view charset, Mode mode)
{
    void* conv = cached_converter(charset, mode, false);
    // Two units per byte leave room even if each byte became a surrogate pair; three bytes get 22
    // units.
    std::u16string out(bytes.size() * 2 + 16, u'\0');
    const int32_t n = icu().to_utf16(conv, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                     static_cast<int32_t>(bytes.size()));
    if (n < 0) throw Error(format("不是有效的{}文本", charset));
    out.resize(static_cast<size_t>(n));
    return utf16_to_utf8(out);
}

}  // namespace

std::string decode_text(std::string_view bytes, std::string_view charset, bool strict)
{
    if (is_utf8_name(charset)) {
        std::string clean = sanitize_utf8(bytes);
        // Sanitizing only removes bytes here, so a shorter result proves that something was
        // malformed.
        if (strict && clean.size() != bytes.size()) throw Error(format("不是有效的{}文本", charset));
        return clean;
    }
    return decode_with(bytes, charset, strict ? Stop : Skip);
}

std::string decode_text_replacing(std::string_view bytes, std::string_view charset)
{
    // The replacement is U+FFFD written in UTF-8.
    if (is_utf8_name(charset)) return sanitize_utf8(bytes, "\xEF\xBF\xBD");
    return decode_with(bytes, charset, Replace);
}

bool is_known_charset(std::string_view charset)
{
    if (is_utf8_name(charset)) return true;
    // Opens a converter just for the test and closes it at once; the thread's cache is not
    // touched, and an unknown name gives false instead of Error.
    return Converter(icu().open(std::string(charset).c_str(), Stop, 0)) != nullptr;
}

std::string system_charset()
{
    // Asked of the platform once; a later locale change is not seen.
    static const std::string name = [] {
        std::string cs = platform::default_codeset();
        std::string lower = to_lower(cs);
        // These are names for plain ASCII, the first being what glibc reports for the C locale.
        // UTF-8 contains ASCII, so it can stand in for them. Other names are returned in their
        // original spelling.
        if (cs.empty() || lower == "ansi_x3.4-1968" || lower == "ascii" || lower == "us-ascii")
            return std::string("UTF-8");
        return cs;
    }();
    return name;
}

}  // namespace tavrin
