#pragma once
// A PB condition row: which input files, which records, and where the output goes.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/condition.h"

namespace tavrin {

// Field name -> accepted values, keys in the order first seen.
using FieldFilter = std::vector<std::pair<std::string, std::vector<std::string>>>;

// One record's values as views (missing ones none), in the table's field order.
using PBFieldViews = std::vector<std::optional<std::string_view>>;

// A record as the PB collectors see it: field names and the values' text forms.
struct PBRecord {
    const std::vector<std::string>* names = nullptr;
    std::vector<std::optional<std::string>> values;
    const std::optional<std::string>* field(const std::string& name) const;
};

class ConditionPB : public Condition {
    TAVRIN_RECORD(ConditionPB)
public:
    int file_type = 0;
    FieldFilter field_filter;
    std::string input_file;
    std::string input_path;
    std::string output_file;
    std::string output_path;

    // The filter's text form: key:value pairs joined by ";".
    std::string field_filter_text() const;
    // Parses the text form; nullopt when it is not of that form.
    static std::optional<FieldFilter> format_field_filter(const std::string& text);

    bool match(const PBRecord& record) const;
    // Targets: one map from field name to value text.
    bool match(const List& targets) const override;
    bool equals(const Condition& other) const override;
};

using ConditionPBPtr = std::shared_ptr<ConditionPB>;

// The filter of a row resolved against one table's field names, for fast matching.
class CompiledFieldFilter {
public:
    CompiledFieldFilter(const FieldFilter& filter, const std::vector<std::string>& names);
    // `values`: optional strings or string views, in the table's field order.
    template <class Values>
    bool match(const Values& values) const
    {
        if (empty_ || impossible_) return false;
        for (const auto& [idx, accepted] : checks_) {
            if (idx >= values.size() || !values[idx]) return false;
            const std::string_view value = *values[idx];
            bool ok = false;
            for (const auto& a : accepted)
                // the first byte before the library's compare: most values that differ differ there
                if (a.size() == value.size() && (a.empty() || (a[0] == value[0] && a == value))) {
                    ok = true;
                    break;
                }
            if (!ok) return false;
        }
        return true;
    }
    // The table fields the filter reads.
    std::vector<size_t> used_fields() const;

private:
    bool empty_ = true;
    bool impossible_ = false;
    std::vector<std::pair<size_t, std::vector<std::string>>> checks_;  // the filter's values, kept
};

}  // namespace tavrin
