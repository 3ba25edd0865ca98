#pragma once
// The stored TaskType value of this kind's tasks.
namespace tavrin {

inline constexpr int TaskTypePB = 1;

}  // namespace tavrin
