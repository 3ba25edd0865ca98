#pragma once
// A full disk for a test: while a FileSizeLimit lives, this process cannot make a file longer
// than the limit (writes past it fail with EFBIG instead of raising SIGXFSZ).
#include <sys/resource.h>

#include <csignal>
#include <stdexcept>

namespace tavrin::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        if (getrlimit(RLIMIT_FSIZE, &before_) != 0) throw std::runtime_error("getrlimit");
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = before_;
        small.rlim_cur = bytes;
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) {
            std::signal(SIGXFSZ, old_handler_);
            throw std::runtime_error("setrlimit");
        }
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit before_ {};
    void (*old_handler_)(int) = nullptr;
};

}  // namespace tavrin::test
