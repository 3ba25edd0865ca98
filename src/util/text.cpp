/*
 * Formats, trims, splits and parses text and walks UTF-8, keeping no state between calls. Checking
 * and sanitizing share one decoder, which advances by a whole character on success and by a single
 * byte on failure; both leap over plain ASCII before calling it. Characters are cast to unsigned
 * char before the cctype calls, which are undefined for negative values.
 */
#include "util/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavrin {

std::string format_list(std::string_view pattern, const std::vector<std::string>& args)
{
    std::string out;
    out.reserve(pattern.size() + 32);
    size_t next = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '{') {
            size_t close = pattern.find('}', i + 1);
            // a placeholder is "{}" or "{identifier}"; anything else is literal
            if (close != std::string_view::npos) {
                std::string_view inner = pattern.substr(i + 1, close - i - 1);
                bool ident = std::all_of(inner.begin(), inner.end(), [](char ch) {
                    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
                });
                // Order alone pairs arguments with placeholders, whatever name stands inside:
                // "{b}{a}" with 1 and 2 gives "12". Once the arguments run out, further
                // placeholders stay as written; surplus arguments are ignored.
                if (ident && next < args.size()) {
                    out += args[next++];
                    i = close;
                    continue;
                }
            }
        }
        out += c;
    }
    return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

std::string trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

bool has_control_character(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

std::string to_lower(std::string_view s)
{
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view s, std::string_view suffix)
{
    // The size test comes first because the subtraction would wrap around for a suffix longer than
    // the text.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::optional<long long> parse_int(std::string_view s)
{
    std::string t = trim(s);
    std::string_view v = t;
    // from_chars accepts a leading minus but not a plus.
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    if (v.empty() || v[0] == '+') return std::nullopt;
    long long out = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    // Refuses both a number too large for long long and trailing text, as in "12a", where parsing
    // stops early.
    if (ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
    return out;
}

std::string float_repr(double v)
{
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // shortest digits that read back, in scientific form: [-]d[.ddd]e(+|-)xx
    char sci[40];
    // to_chars writes no terminating null, so the end pointer is kept to bound the reading of the
    // exponent.
    const char* const sci_end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const char* p = sci;
    char out[64];
    size_t n = 0;
    if (*p == '-') out[n++] = *p++;
    char digits[32];
    size_t count = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[count++] = *p;
    ++p;  // past 'e'
    if (*p == '+') ++p;
    int exp = 0;
    std::from_chars(p, sci_end, exp);
    auto put = [&](const char* from, size_t len) {
        std::memcpy(out + n, from, len);
        n += len;
    };
    // The digits are laid out by the decimal exponent. 1.5e-07 keeps its exponent; 0.015 has
    // digits "15" and exponent -2, so "0.0" goes before them; 100 has digit "1" and exponent 2, so
    // two zeros and ".0" follow; 12.5 has "125" and exponent 1, so the point goes after two
    // digits.
    if (exp < -4 || exp >= 16) {
        out[n++] = digits[0];
        if (count > 1) {
            out[n++] = '.';
            put(digits + 1, count - 1);
        }
        n += static_cast<size_t>(std::snprintf(out + n, sizeof out - n, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp)));
    } else if (exp < 0) {
        put("0.000", static_cast<size_t>(1 - exp));  // "0." and the zeros after the point
        put(digits, count);
    } else if (const size_t int_len = static_cast<size_t>(exp) + 1; count <= int_len) {
        put(digits, count);
        std::memset(out + n, '0', int_len - count);
        n += int_len - count;
        put(".0", 2);
    } else {
        put(digits, int_len);
        out[n++] = '.';
        put(digits + int_len, count - int_len);
    }
    return std::string(out, n);
}

bool next_utf8(std::string_view s, size_t& i, unsigned& cp)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        cp = c;
        ++i;
        return true;
    }
    size_t len;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        ++i;
        return false;
    }
    if (i + len > s.size()) {
        ++i;
        return false;
    }
    for (size_t k = 1; k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            // Only the lead byte is passed, so a good character right after a broken one is still
            // read: in C3 41 the "A" survives.
            ++i;
            return false;
        }
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 0xE9.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // overlong forms, surrogates and values past U+10FFFF are not characters
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return false;
    }
    i += len;
    return true;
}

namespace {

// Moves i past the ASCII bytes from it on, eight at a time; it stops at or before the
// first byte that is not ASCII.
void skip_ascii(std::string_view s, size_t& i)
{
    while (i + 8 <= s.size()) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        // Tests the top bit of all eight bytes at once, which works in either byte order. ASCII
        // bytes ahead of the one found are left to the caller's decoder.
        if (w & 0x8080808080808080ULL) return;
        i += 8;
    }
}

}  // namespace

bool is_utf8(std::string_view s)
{
    size_t i = 0;
    unsigned cp;
    while (i < s.size()) {
        skip_ascii(s, i);
        if (i >= s.size()) break;
        if (!next_utf8(s, i, cp)) return false;
    }
    return true;
}

std::string sanitize_utf8(std::string_view s, std::string_view replacement)
{
    std::string out;
    out.reserve(s.size());
    size_t i = 0, kept = 0;  // [kept, i) is well-formed and not yet copied
    unsigned cp;
    while (i < s.size()) {
        skip_ascii(s, i);
        // The skip can end exactly at the end of the text, where next_utf8 must not be called.
        if (i >= s.size()) break;
        const size_t start = i;
        if (!next_utf8(s, i, cp)) {  // the byte at start is dropped or replaced
            out.append(s.substr(kept, start - kept));
            out.append(replacement);
            // Good text is copied in runs: for "a", FF, "b" with replacement "?", this appends "a"
            // and "?", and the last append adds "b".
            kept = i;
        }
    }
    out.append(s.substr(kept));
    return out;
}

std::vector<std::string> split_text(const std::string& s, char sep)
{
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t next = s.find(sep, pos);
        // The piece after the last separator is always added, so "a," gives "a" and an empty
        // piece, and empty text gives one empty piece.
        out.push_back(s.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) return out;
        pos = next + 1;
    }
}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace tavrin
