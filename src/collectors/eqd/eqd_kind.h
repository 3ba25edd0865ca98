#pragma once
// The stored TaskType value of this kind's tasks.
namespace tavrin {

inline constexpr int TaskTypeEQD = 7;

}  // namespace tavrin
