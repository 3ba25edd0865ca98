#include "util/codec.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>

#include <map>
#include <memory>

#include "platform/process.h"
#include "util/exception.h"
#include "util/text.h"

namespace tavrin {
namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Converters are costly to open: each thread keeps one per character set and direction.
UConverter* cached_converter(std::string_view charset, bool strict, bool from_unicode)
{
    thread_local std::map<std::string, Converter> cache;
    std::string key = std::string(charset) + (strict ? "|s" : "|l") + (from_unicode ? "|f" : "|t");
    auto it = cache.find(key);
    if (it == cache.end()) {
        UErrorCode status = U_ZERO_ERROR;
        Converter c(ucnv_open(std::string(charset).c_str(), &status));
        if (U_FAILURE(status) || !c) throw Error(format("未知编码：{}", charset));
        status = U_ZERO_ERROR;
        if (from_unicode)
            ucnv_setFromUCallBack(c.get(), strict ? UCNV_FROM_U_CALLBACK_STOP : UCNV_FROM_U_CALLBACK_SKIP, nullptr,
                                  nullptr, nullptr, &status);
        else
            ucnv_setToUCallBack(c.get(), strict ? UCNV_TO_U_CALLBACK_STOP : UCNV_TO_U_CALLBACK_SKIP, nullptr, nullptr,
                                nullptr, &status);
        it = cache.emplace(key, std::move(c)).first;
    }
    ucnv_reset(it->second.get());
    return it->second.get();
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
        if (!next_utf8(s, i, cp)) continue;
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
    out.reserve(utf8.size());
    append_utf8_as_utf16(utf8, out);
    return out;
}

bool equal_ignoring_case(std::u16string_view a, std::u16string_view b)
{
    const auto length = [](std::u16string_view s) { return static_cast<int32_t>(s.size()); };
    int32_t i = 0, j = 0;
    while (i < length(a) && j < length(b)) {
        UChar32 ca, cb;
        U16_NEXT(a.data(), i, length(a), ca);
        U16_NEXT(b.data(), j, length(b), cb);
        if (u_foldCase(ca, U_FOLD_CASE_DEFAULT) != u_foldCase(cb, U_FOLD_CASE_DEFAULT)) return false;
    }
    return i == length(a) && j == length(b);
}

void append_utf16_as_utf8(std::u16string_view s, std::string& out)
{
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        append_code_point(cp, out);
    }
}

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
    out.reserve(s.size() * 3);
    append_utf16_as_utf8(s, out);
    return out;
}

std::string encode_text(std::string_view utf8, std::string_view charset, bool strict)
{
    if (is_utf8_name(charset)) return sanitize_utf8(utf8);
    UConverter* conv = cached_converter(charset, strict, true);
    std::u16string src = utf8_to_utf16(utf8);
    std::string out(src.size() * static_cast<size_t>(ucnv_getMaxCharSize(conv)) + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()),
                                reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()),
                                &status);
    if (U_FAILURE(status)) throw Error(format("无法以{}编码文本", charset));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string decode_text(std::string_view bytes, std::string_view charset, bool strict)
{
    if (is_utf8_name(charset)) {
        std::string clean = sanitize_utf8(bytes);
        if (strict && clean.size() != bytes.size()) throw Error(format("不是有效的{}文本", charset));
        return clean;
    }
    UConverter* conv = cached_converter(charset, strict, false);
    std::u16string out(bytes.size() * 2 + 16, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                              bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) throw Error(format("不是有效的{}文本", charset));
    out.resize(static_cast<size_t>(n));
    return utf16_to_utf8(out);
}

bool is_known_charset(std::string_view charset)
{
    if (is_utf8_name(charset)) return true;
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open(std::string(charset).c_str(), &status));
    return U_SUCCESS(status) && c;
}

std::string system_charset()
{
    static const std::string name = [] {
        std::string cs = platform::default_codeset();
        std::string lower = to_lower(cs);
        if (cs.empty() || lower == "ansi_x3.4-1968" || lower == "ascii" || lower == "us-ascii")
            return std::string("UTF-8");
        return cs;
    }();
    return name;
}

}  // namespace tavrin
