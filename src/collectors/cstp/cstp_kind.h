#pragma once
// The stored TaskType value of this kind's tasks.
namespace tavrin {

inline constexpr int TaskTypeCSTP = 5;

}  // namespace tavrin
