#pragma once
// The character set in which libraries of the C runtime (archive readers among them) hand
// over the names they read, for the calling thread.

namespace tavrin::platform {

// While it lives, the calling thread's C library works in UTF-8: multi-byte names that a
// library converts for it come out as UTF-8 whatever the process's locale. Other threads
// keep theirs.
class Utf8TextScope {
public:
    Utf8TextScope();
    ~Utf8TextScope();
    Utf8TextScope(const Utf8TextScope&) = delete;
    Utf8TextScope& operator=(const Utf8TextScope&) = delete;

private:
    void* previous_ = nullptr;
};

}  // namespace tavrin::platform
