/*
 * Implements the operations that depend on which alternative a Value's variant holds: the
 * emptiness test, the text form, the type name and equality. Three of them visit the variant with
 * a chain of compile-time type tests, and lists recurse through their elements. Nested records are
 * handled through their own to_string, class_name and state.
 */
#include "model/value.h"

#include <charconv>
#include <cstdio>

#include "model/serialize.h"

namespace tavrin {

// A time of day falls to the last branch, so 00:00 is not empty. A null record pointer counts as
// empty.
bool Value::is_empty() const
{
    return std::visit(
        [](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) return true;
            else if constexpr (std::is_same_v<T, bool>) return !x;
            else if constexpr (std::is_same_v<T, long long>) return x == 0;
            else if constexpr (std::is_same_v<T, double>) return x == 0.0;
            else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, List> || std::is_same_v<T, Map>)
                return x.empty();
            else if constexpr (std::is_same_v<T, RecordPtr>) return !x;
            else return false;
        },
        v);
}

std::string Value::text() const
{
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) return "None";
            else if constexpr (std::is_same_v<T, bool>) return x ? "True" : "False";
            else if constexpr (std::is_same_v<T, long long>) return std::to_string(x);
            else if constexpr (std::is_same_v<T, double>) {
                // to_chars gives the shortest digits that read back as the same number, so 1.0
                // comes out as "1" and gets ".0" to stay distinct from a whole number. "1e+20",
                // "inf" and "nan" contain one of the searched letters and stay as they are.
                char buf[64];
                auto [p, ec] = std::to_chars(buf, buf + sizeof buf, x);
                std::string s(buf, p);
                if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
                return s;
            } else if constexpr (std::is_same_v<T, std::string>) return x;
            else if constexpr (std::is_same_v<T, TimeOfDay>) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%02d:%02d", x.hour, x.minute);
                return buf;
            } else if constexpr (std::is_same_v<T, List>) {
                std::string s = "[";
                // Texts inside a list are not quoted: a list of 1 and "a" gives "[1, a]".
                for (size_t i = 0; i < x.size(); ++i) s += (i ? ", " : "") + x[i].text();
                return s + "]";
            } else if constexpr (std::is_same_v<T, Map>) {
                std::string s = "{";
                bool first = true;
                // std::map iterates in key order, so equal maps give equal text.
                for (const auto& [k, val] : x) {
                    s += (first ? "" : ", ") + k + ": " + val;
                    first = false;
                }
                return s + "}";
            } else {
                return x ? x->to_string() : "None";
            }
        },
        v);
}

std::string Value::type_name() const
{
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) return "NoneType";
            else if constexpr (std::is_same_v<T, bool>) return "bool";
            else if constexpr (std::is_same_v<T, long long>) return "int";
            else if constexpr (std::is_same_v<T, double>) return "float";
            else if constexpr (std::is_same_v<T, std::string>) return "str";
            else if constexpr (std::is_same_v<T, TimeOfDay>) return "time";
            else if constexpr (std::is_same_v<T, List>) return "list";
            else if constexpr (std::is_same_v<T, Map>) return "dict";
            else return x ? x->class_name() : "NoneType";
        },
        v);
}

// Values of different alternatives are unequal even when their numbers agree: whole number 1 is
// not equal to 1.0.
bool operator==(const Value& a, const Value& b)
{
    if (a.v.index() != b.v.index()) return false;
    if (auto ra = a.get_if<RecordPtr>()) {
        const RecordPtr& rb = b.as<RecordPtr>();
        // With a null pointer on either side, only two nulls are equal; the state comparison below
        // needs both records.
        if (!*ra || !rb) return *ra == rb;
        return (*ra)->class_name() == rb->class_name() && (*ra)->state() == rb->state();
    }
    // Lists compare element by element through this same operator, so records inside them are also
    // compared by class and state.
    return a.v == b.v;
}

}  // namespace tavrin
