#pragma once
#include <string>
#include <vector>

namespace tavrin::platform {

// The calling thread's stack, innermost first, leaving out `skip` frames.
std::vector<std::string> capture_stack(int skip);

}  // namespace tavrin::platform
