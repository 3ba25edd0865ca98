#pragma once
// Condition rows: what a collector picks and where it writes the result. Every kind's row
// class derives from Condition, is a registered record constructible without arguments
// (a default row is an empty row), refuses empty required text with "不能为空！", and
// names its output folder `output_path` so that it is archived after each run.
#include <memory>
#include <vector>

#include "model/serialize.h"

namespace tavrin {

inline constexpr const char* required_text_message = "不能为空！";

class Condition : public Record {
public:
    // Whether the row applies to the targets; the base row never does.
    virtual bool match(const List& targets) const;
    // Equality on the fields the kind names; the base compares the whole state.
    virtual bool equals(const Condition& other) const;
};

using ConditionPtr = std::shared_ptr<Condition>;

// The first row, in list order, whose match accepts the targets; nullptr when none does.
ConditionPtr match_conditions(const std::vector<ConditionPtr>& conditions, const List& targets);

// Field check for required text.
void check_not_empty(const std::string& value);

}  // namespace tavrin
