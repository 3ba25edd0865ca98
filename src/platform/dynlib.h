#pragma once
#include <string>

namespace tavrin::platform {

// Loads a shared library; nullptr with `error` filled when it cannot be loaded. On Linux a
// plug-in finds further libraries of its own folder through its run path ($ORIGIN); on
// Windows the library's folder is searched.
void* open_library(const std::string& path, std::string& error);
// Loads a system library by its name, searched where the system looks for libraries.
void* open_system_library(const std::string& name, std::string& error);
// The file name of the Oracle client library on this platform.
const char* oracle_client_library_name();
// Sets an environment variable of the process.
void set_environment(const std::string& name, const std::string& value);
void* find_symbol(void* library, const char* name);

}  // namespace tavrin::platform
