// An advisory lock (flock) on a file of the user's own: in the user's runtime folder when there
// is one, else in the temporary folder under a name that carries the user's id.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/instance_lock.h"

namespace tavrin::platform {

InstanceLock acquire_instance_lock(const std::string& key, std::string& error)
{
    std::string base;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && ::access(xdg, W_OK) == 0) base = xdg;
    else base = std::filesystem::temp_directory_path().string();
    const std::string path = base + "/tavrin-" + std::to_string(::getuid()) + "-" + instance_lock_name(key) + ".lock";
    // never through a link, and kept from the programs this process starts
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return InstanceLock::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || !S_ISREG(st.st_mode)) {
        error = path + ": 不是本用户的锁文件";
        ::close(fd);
        return InstanceLock::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return InstanceLock::HeldByAnother;
        error = path + ": " + std::strerror(e);
        return InstanceLock::Failed;
    }
    return InstanceLock::Acquired;  // the descriptor stays open: the lock lasts as long as the process
}

}  // namespace tavrin::platform
