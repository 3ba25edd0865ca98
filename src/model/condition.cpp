/*
 * Supplies the default behaviour of condition rows and the search for the first row that accepts a
 * list of targets. Null rows are passed over, and an empty target list matches nothing.
 */
#include "model/condition.h"

namespace tavrin {

bool Condition::match(const List&) const { return false; }

bool Condition::equals(const Condition& other) const
{
    return class_name() == other.class_name() && state() == other.state();
}

ConditionPtr match_conditions(const std::vector<ConditionPtr>& conditions, const List& targets)
{
    if (conditions.empty() || targets.empty()) return nullptr;
    for (const auto& row : conditions)
        if (row && row->match(targets)) return row;
    return nullptr;
}

void check_not_empty(const std::string& value)
{
    if (value.empty()) throw ValidationError(required_text_message);
}

}  // namespace tavrin
