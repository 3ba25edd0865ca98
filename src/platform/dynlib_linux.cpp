#include "platform/dynlib.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

namespace tavrin::platform {

void* open_library(const std::string& path, std::string& error)
{
    // dlopen needs a path with a slash to load this very file rather than search for it
    std::string target = path.find('/') == std::string::npos ? "./" + path : path;
    void* lib = ::dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* e = ::dlerror();
        error = e ? e : "dlopen failed";
    }
    return lib;
}

void* open_system_library(const std::string& name, std::string& error)
{
    void* lib = ::dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!lib) {
        const char* e = ::dlerror();
        error = e ? e : "dlopen failed";
    }
    return lib;
}

const char* oracle_client_library_name() { return "libclntsh.so"; }

void set_environment(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void* find_symbol(void* library, const char* name)
{
    ::dlerror();
    return ::dlsym(library, name);
}

}  // namespace tavrin::platform
