#pragma once
// The stored TaskType value of this kind's tasks.
namespace tavrin {

inline constexpr int TaskTypeUFX = 6;

}  // namespace tavrin
