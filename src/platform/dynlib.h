#pragma once
#include <string>

namespace tavrin::platform {

// Loads a shared library; nullptr with `error` filled when it cannot be loaded. The
// library's own folder is searched for the further libraries it needs.
void* open_library(const std::string& path, std::string& error);
void* find_symbol(void* library, const char* name);

}  // namespace tavrin::platform
