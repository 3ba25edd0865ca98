/*
 * Picks an array of records or a single value out of a JSON text by a path of member names,
 * without building a tree. One Scanner moves a cursor forward through the text; members() hands
 * each name to a callback, which goes deeper along the path or passes the value over with value().
 * Values off the path are parsed too, and the end is checked, so a syntax error anywhere throws
 * Error even when the wanted value was already found.
 */
#include "util/json_raw.h"

#include <cctype>
#include <functional>
#include "util/codec.h"

#include "util/exception.h"

namespace tavrin {

namespace {

// A recursive-descent reader over a view, so the text must outlive it. The cursor i_ never moves
// back, and after a successful read it stands just behind what was read. A failure throws with the
// cursor's byte offset, not a character count.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    void skip_space()
    {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    char peek()
    {
        // Space is skipped here, so callers between tokens need not do it; the character itself is
        // not consumed.
        skip_space();
        if (i_ >= s_.size()) fail("意外的结尾");
        return s_[i_];
    }
    void expect(char c)
    {
        if (peek() != c) fail(std::string("应为'") + c + "'");
        ++i_;
    }
    [[noreturn]] void fail(const std::string& what) const
    {
        throw Error("JSON格式错误（位置" + std::to_string(i_) + "）：" + what);
    }
    bool at_end()
    {
        skip_space();
        return i_ >= s_.size();
    }

    std::string string()
    {
        expect('"');
        std::string out;
        for (;;) {
            if (i_ >= s_.size()) fail("字符串未结束");
            const char c = s_[i_++];
            if (c == '"') return out;
            // The cast keeps UTF-8 bytes above 0x7F from being negative, and so below 0x20, where
            // char is signed.
            if (static_cast<unsigned char>(c) < 0x20) fail("字符串中有控制字符");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) fail("转义未结束");
            const char e = s_[i_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                char32_t cp = hex4();
                if (cp >= 0xD800 && cp <= 0xDBFF && i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
                    i_ += 2;
                    const char32_t low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) fail("代理对无效");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                    fail("代理对无效");
                }
                // The code point is split into UTF-16 units again because the helper takes those:
                // 0x1F600 gives 0xD83D and 0xDE00.
                append_utf16_as_utf8(cp <= 0xFFFF
                                         ? std::u16string(1, static_cast<char16_t>(cp))
                                         : std::u16string{static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                                                          static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))},
                                     out);
                break;
            }
            default: fail("未知的转义");
            }
        }
    }

    // Any value; its text (raw for numbers, literals and containers).
    RawValue value()
    {
        const char c = peek();
        if (c == '"') return {string(), true, false};
        // Taken after peek(), so the raw text starts at the value without leading space.
        const size_t start = i_;
        if (c == '{' || c == '[') {
            // Bounds the recursion between value() and skip_container(), so deep input fails
            // instead of exhausting the stack. 512 nested containers pass and the next one throws.
            // Containers opened through members() are not counted.
            if (++depth_ > max_depth) fail("嵌套过深");
            skip_container();
            --depth_;
            return {std::string(s_.substr(start, i_ - start)), false, false};
        }
        if (literal("true")) return {"true", false, false};
        if (literal("false")) return {"false", false, false};
        // Empty text with the last flag set, which tells null from an empty string.
        if (literal("null")) return {"", false, true};
        if (c == '-' || (c >= '0' && c <= '9')) {
            number();
            return {std::string(s_.substr(start, i_ - start)), false, false};
        }
        fail("不是JSON值");
    }

    // Checks a container and moves past it, discarding the parts; value() then cuts the raw text
    // from the source, inner spacing included.
    void skip_container()
    {
        const char open = peek();
        ++i_;
        const char close = open == '{' ? '}' : ']';
        // The empty container is handled apart, because in the loop a comma must be followed by
        // another item. That makes [1,] fail in value() and {"a":1,} fail in string().
        if (peek() == close) {
            ++i_;
            return;
        }
        for (;;) {
            if (open == '{') {
                string();
                expect(':');
            }
            value();
            const char next = peek();
            ++i_;
            if (next == close) return;
            if (next != ',') fail("应为','");
        }
    }

    // Walks the members of an object, calling `each(name)`; `each` must consume the value.
    template <class F>
    void members(F each)
    {
        expect('{');
        if (peek() == '}') {
            ++i_;
            return;
        }
        for (;;) {
            std::string name = string();
            expect(':');
            // A repeated name is passed on each time, so the callback decides which one counts.
            each(name);
            const char next = peek();
            ++i_;
            if (next == '}') return;
            if (next != ',') fail("应为','");
        }
    }

private:
    static constexpr int max_depth = 512;

    bool digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }
    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    void number()
    {
        // value() has already seen a minus or a digit here, so the index is in range.
        if (s_[i_] == '-') ++i_;
        if (!digit()) fail("数字无效");
        // A leading zero stands alone: for 012 the number ends after 0, and the caller then fails
        // on the 1.
        if (s_[i_] == '0') ++i_;
        else
            while (digit()) ++i_;
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!digit()) fail("数字无效");
            while (digit()) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digit()) fail("数字无效");
            while (digit()) ++i_;
        }
    }

    bool literal(std::string_view word)
    {
        // What follows the word is not looked at; in truex the x fails where the caller expects a
        // comma or an end.
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }
    char32_t hex4()
    {
        // Checked up front, so the loop can read four characters without a range test.
        if (i_ + 4 > s_.size()) fail("\\u转义不完整");
        char32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= static_cast<char32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') v |= static_cast<char32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= static_cast<char32_t>(h - 'A' + 10);
            else fail("\\u转义无效");
        }
        return v;
    }

    std::string_view s_;
    size_t i_ = 0;
    int depth_ = 0;
};

}  // namespace

// The records of the array at `path`, or nullopt when the path is empty or leads to no array. An
// empty array gives an empty list, not nullopt.
std::optional<std::vector<RawRecord>> raw_records(std::string_view json, const std::vector<std::string>& path)
{
    Scanner s(json);
    std::optional<std::vector<RawRecord>> out;
    auto read_array = [&] {
        std::vector<RawRecord> records;
        s.expect('[');
        if (s.peek() == ']') {
            s.expect(']');
        } else {
            for (;;) {
                if (s.peek() == '{') {
                    RawRecord record;
                    // Fields keep their order in the text, and repeated names stay as separate
                    // entries.
                    s.members([&](const std::string& field) { record.emplace_back(field, s.value()); });
                    records.push_back(std::move(record));
                } else {
                    // Elements that are not objects are checked and left out.
                    s.value();
                }
                const char next = s.peek();
                // Consumes the character just peeked, so this call cannot fail; a wrong separator
                // is reported below.
                s.expect(next);
                if (next == ']') break;
                if (next != ',') s.fail("应为','");
            }
        }
        // Assigned whole, so when the path occurs twice the later array replaces the earlier one.
        out = std::move(records);
    };
    // A std::function because the lambda calls itself. `depth` is the index in `path` of the name
    // sought: with path data, list, the member data leads to walk(1), which reads the array under
    // list.
    std::function<void(size_t)> walk = [&](size_t depth) {
        if (s.peek() != '{') {
            s.value();
            return;
        }
        s.members([&](const std::string& name) {
            if (name != path[depth]) {
                s.value();
            } else if (depth + 1 < path.size()) {
                walk(depth + 1);
            } else if (s.peek() == '[') {
                read_array();
            } else {
                s.value();
            }
        });
    };
    // Must come before walk(0), which reads path[0].
    if (path.empty()) return std::nullopt;
    walk(0);
    if (!s.at_end()) s.fail("多余的内容");
    return out;
}

// Follows the path as raw_records does, but returns the string, number or literal at its end. A
// null there gives a value marked as null, while a missing member gives nullopt.
std::optional<RawValue> raw_member(std::string_view json, const std::vector<std::string>& path)
{
    Scanner s(json);
    std::optional<RawValue> out;
    std::function<void(size_t)> walk = [&](size_t depth) {
        if (s.peek() != '{') {
            s.value();
            return;
        }
        s.members([&](const std::string& name) {
            if (name != path[depth]) {
                s.value();
            } else if (depth + 1 == path.size()) {
                // Kept before value() consumes the text, since the result does not tell a
                // container from a number.
                const char c = s.peek();
                RawValue v = s.value();
                // A container is passed over and leaves `out` alone, so an earlier plain value
                // under the same path stays; a later plain value replaces it.
                if (c != '{' && c != '[') out = std::move(v);
            } else {
                walk(depth + 1);
            }
        });
    };
    if (path.empty()) return std::nullopt;
    walk(0);
    if (!s.at_end()) s.fail("多余的内容");
    return out;
}

}  // namespace tavrin
