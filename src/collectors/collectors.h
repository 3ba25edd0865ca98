#pragma once
// The task kinds of this build.
namespace tavrin {

// Registers every kind (its descriptor and record classes), once; call before any task is
// read or listed.
void register_collectors();

}  // namespace tavrin
