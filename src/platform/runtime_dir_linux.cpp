#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tavrin::platform {

std::string make_private_runtime_dir(std::string& error)
{
    std::string base;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && ::access(xdg, W_OK) == 0) base = xdg;
    else base = std::filesystem::temp_directory_path().string();
    // mkdtemp replaces the six X in place, so tmpl then holds the folder's real name.
    std::string tmpl = base + "/tavrin-XXXXXX";
    // mkdtemp creates the folder with mode 0700
    if (!::mkdtemp(tmpl.data())) {
        error = std::strerror(errno);
        return {};
    }
    ::chmod(tmpl.c_str(), 0700);
    return tmpl;
}

void remove_runtime_dir(const std::string& dir)
{
    std::error_code ec;
    // With the error code, a failed removal is ignored instead of throwing.
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

std::string queue_endpoint(const std::string& dir, const std::string& name) { return "ipc://" + dir + "/" + name; }

}  // namespace tavrin::platform
