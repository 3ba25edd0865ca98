#pragma once
// Small text helpers shared by every layer: "{}" formatting, number parsing.
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavrin {

// A hash for maps keyed by text that are looked up by string_view as well (with
// std::equal_to<>), without building a string per lookup.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Whether any byte of `s` is above ASCII (a multi-byte character's, in any of the encodings
// used here).
inline bool has_non_ascii(std::string_view s)
{
    unsigned char any = 0;
    for (char c : s) any |= static_cast<unsigned char>(c);  // no early exit: it vectorises
    return any >= 0x80;
}

inline std::string to_text(const std::string& s) { return s; }
inline std::string to_text(std::string_view s) { return std::string(s); }
inline std::string to_text(const char* s) { return s ? std::string(s) : std::string(); }
inline std::string to_text(bool b) { return b ? "True" : "False"; }
template <class T>
std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, std::string> to_text(T v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

// Fills the "{}" (or "{name}") placeholders of a text in order with the arguments.
std::string format_list(std::string_view pattern, const std::vector<std::string>& args);

template <class... Args>
std::string format(std::string_view pattern, const Args&... args)
{
    return format_list(pattern, std::vector<std::string>{to_text(args)...});
}

std::string join(const std::vector<std::string>& items, std::string_view sep);
// The value of a hexadecimal digit; -1 for any other character.
int hex_digit_value(char c);
// The pieces between every `sep`, empty pieces kept.
std::vector<std::string> split_text(const std::string& s, char sep);

// The text of a value in an ordered table of (value, text); empty when the table lacks it.
inline std::string text_of(const std::vector<std::pair<int, std::string>>& table, int value)
{
    for (const auto& [v, text] : table)
        if (v == value) return text;
    return {};
}
std::string trim(std::string_view s);
std::string to_lower(std::string_view s);
// Whether the text holds a control character (below 0x20, or DEL): never part of a name or path.
bool has_control_character(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);

// Whole number in decimal with optional sign and surrounding blanks; nullopt otherwise.
std::optional<long long> parse_int(std::string_view s);

// A floating-point number in the shortest text that reads back, in the usual notation:
// 100.0, 0.1, 1e+16, 1.5e-07.
std::string float_repr(double v);

// Drops bytes that do not form valid UTF-8, or puts `replacement` in place of each.
std::string sanitize_utf8(std::string_view s, std::string_view replacement = {});
// Whether the bytes are well-formed UTF-8 throughout.
bool is_utf8(std::string_view s);
// Reads the character at s[i] (i < s.size()): true with its code point and i past it when it
// is well-formed UTF-8; false with i past one byte when it is not.
bool next_utf8(std::string_view s, size_t& i, unsigned& cp);

}  // namespace tavrin
