#pragma once
// The stored TaskType value of this kind's tasks.
namespace tavrin {

inline constexpr int TaskTypeDataMask = 4;

}  // namespace tavrin
