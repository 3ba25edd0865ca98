#include "platform/dynlib.h"

#include "platform/win_text.h"

#include <cstdlib>
#include <filesystem>

namespace tavrin::platform {

void* open_library(const std::string& path, std::string& error)
{
    // the library's own folder is searched for the libraries it needs, then the system's
    const std::wstring full = std::filesystem::absolute(std::filesystem::path(win::widen(path))).wstring();
    HMODULE lib =
        ::LoadLibraryExW(full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!lib) error = win::last_error_text();
    return reinterpret_cast<void*>(lib);
}

void* open_system_library(const std::string& name, std::string& error)
{
    // the client libraries (the Oracle client among them) are installed on the PATH, which
    // only the standard search order covers
    HMODULE lib = ::LoadLibraryW(win::widen(name).c_str());
    if (!lib) error = win::last_error_text();
    return reinterpret_cast<void*>(lib);
}

const char* oracle_client_library_name() { return "oci.dll"; }

void set_environment(const std::string& name, const std::string& value)
{
    // both the system's copy (read by client libraries) and the C runtime's (read by getenv)
    ::SetEnvironmentVariableW(win::widen(name).c_str(), win::widen(value).c_str());
    ::_wputenv_s(win::widen(name).c_str(), win::widen(value).c_str());
}

void* find_symbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

}  // namespace tavrin::platform
