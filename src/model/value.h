#pragma once
// The value of a record field: none, truth value, whole number, number, text, time of day,
// list, map of texts, or a nested record.
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tavrin {

class Record;
using RecordPtr = std::shared_ptr<Record>;

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    bool operator==(const TimeOfDay&) const = default;
};

struct Value;
using List = std::vector<Value>;
using Map = std::map<std::string, std::string>;

struct Value {
    using Variant = std::variant<std::monostate, bool, long long, double, std::string, TimeOfDay, List, Map, RecordPtr>;
    Variant v;

    Value() = default;
    Value(std::monostate) {}
    Value(bool b) : v(b) {}
    Value(int i) : v(static_cast<long long>(i)) {}
    Value(long i) : v(static_cast<long long>(i)) {}
    Value(long long i) : v(i) {}
    Value(double d) : v(d) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(TimeOfDay t) : v(t) {}
    Value(List l) : v(std::move(l)) {}
    Value(Map m) : v(std::move(m)) {}
    template <class R, class = std::enable_if_t<std::is_base_of_v<Record, R>>>
    Value(std::shared_ptr<R> r) : v(r ? RecordPtr(std::move(r)) : RecordPtr())
    {
        if (!std::get<RecordPtr>(v)) v = std::monostate{};
    }

    bool is_none() const { return std::holds_alternative<std::monostate>(v); }
    template <class T>
    bool is() const
    {
        return std::holds_alternative<T>(v);
    }
    template <class T>
    const T& as() const
    {
        return std::get<T>(v);
    }
    template <class T>
    const T* get_if() const
    {
        return std::get_if<T>(&v);
    }

    // none, empty text, 0, false, an empty list or map
    bool is_empty() const;
    // The value as text: whole numbers in decimal, truth values "True"/"False", times as HH:MM.
    std::string text() const;
    // The type's name as the task file writes it: str, int, bool, float, list, dict, or the class.
    std::string type_name() const;
};

bool operator==(const Value& a, const Value& b);

}  // namespace tavrin
