#pragma once
// A temporary folder for one test, removed at the end; optionally the program's root.
#include <filesystem>
#include <string>

namespace tavrin::test {

class TempDir {
public:
    // With as_app_root the folder is the program's root (its config/, task.xml, logs) while
    // the object lives; the working directory is never changed.
    explicit TempDir(bool as_app_root = false);
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // A path below the folder, as text.
    std::string file(const std::string& relative) const { return (path_ / relative).string(); }
    // Runs a shell command inside the folder; gives std::system's result.
    int run(const std::string& command) const;
    // Writes a file below the folder, creating its parent folders.
    std::filesystem::path write(const std::string& relative, const std::string& content) const;

private:
    std::filesystem::path path_;
    std::filesystem::path previous_root_;
    bool is_root_ = false;
};

// Sets a file's last access time to `seconds_ago` seconds before now.
void set_access_age(const std::filesystem::path& file, long long seconds_ago);

std::string read_all(const std::filesystem::path& file);

// A task worker's logging configuration in the folder that also writes every record, DEBUG
// included, to the file logs/task.log (a console worker's records reach only such handlers).
void write_debug_task_log_conf(const TempDir& dir);

}  // namespace tavrin::test
