#pragma once
// A temporary folder for one test, removed at the end; optionally the working directory.
#include <filesystem>
#include <string>

namespace tavrin::test {

class TempDir {
public:
    explicit TempDir(bool make_current = false);
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // Writes a file below the folder, creating its parent folders.
    std::filesystem::path write(const std::string& relative, const std::string& content) const;

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// Sets a file's last access time to `seconds_ago` seconds before now.
void set_access_age(const std::filesystem::path& file, long long seconds_ago);

std::string read_all(const std::filesystem::path& file);

}  // namespace tavrin::test
