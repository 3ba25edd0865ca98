#pragma once
// Reading JSON while keeping scalars as the writer wrote them: numbers, true and false in
// their own text (1.50 stays 1.50), strings decoded, null as an empty text; an object or
// array inside a record is kept as its JSON text.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin {

struct RawValue {
    std::string text;
    bool is_string = false;
    bool is_null = false;
};

// One record: member name to value, in the object's order.
using RawRecord = std::vector<std::pair<std::string, RawValue>>;

// The records of the array at a path of object members ({"RESULTSET"}, {"data", "list"}):
// each element that is an object becomes a record (other elements are skipped). nullopt when
// there is no array there. Error for text that is not JSON.
std::optional<std::vector<RawRecord>> raw_records(std::string_view json, const std::vector<std::string>& path);

// The scalar at a path of object members ("data", "token"), as text; nullopt when absent or
// not a scalar. Error for text that is not JSON.
std::optional<RawValue> raw_member(std::string_view json, const std::vector<std::string>& path);

}  // namespace tavrin
