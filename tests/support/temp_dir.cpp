/*
 * Gives a test a private folder under the system's temporary directory, with helpers to run
 * commands and to write, read and age files. The constructor creates the folder and, on request,
 * makes it the program's root; the destructor puts the earlier root back and then deletes the
 * folder. A global gtest environment registered here also moves the whole test program into an
 * empty folder before the first test and inspects that folder after the last.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "util/fs.h"

namespace tavrin::test {

namespace {

// Tests address their files through a TempDir, never through the working directory. Every
// test program that uses one runs in an empty folder of its own, and a file left there at
// the end fails the program: something was written by a relative path that bypassed the
// program's root.
class WorkingDirectoryGuard : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin-cwd-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so it needs a writable buffer, and tmpl holds the
        // real name afterwards.
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        folder_ = tmpl;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
    }
    void TearDown() override
    {
        std::error_code ec;
        // Each entry adds its own failure. increment(ec) reports errors through ec instead of
        // throwing, and an error ends the loop.
        for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec))
            ADD_FAILURE() << "written into the working directory instead of a test folder: " << it->path().filename();
        // Leaves the folder before deleting it, so the process is not left in a removed directory.
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(folder_, ec);
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path previous_;
};

// Runs during static initialisation, ahead of RUN_ALL_TESTS. gtest takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const guard = ::testing::AddGlobalTestEnvironment(new WorkingDirectoryGuard);

}  // namespace

TempDir::TempDir(bool as_app_root)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    if (as_app_root) {
        previous_root_ = app_root();
        set_app_root(path_);
        is_root_ = true;
    }
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Root folders that overlap in time must end in reverse order of creation, as nested scopes
    // do.
    if (is_root_) set_app_root(previous_root_);
    std::filesystem::remove_all(path_, ec);
}

int TempDir::run(const std::string& command) const
{
    // The path is in single quotes and so must not contain one.
    return std::system(("cd '" + path_.string() + "' && " + command).c_str());
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& content) const
{
    std::filesystem::path p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << content;
    return p;
}

void set_access_age(const std::filesystem::path& file, long long seconds_ago)
{
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds_ago;
    times[1].tv_sec = 0;
    // Keeps the modification time; tv_sec is then ignored.
    times[1].tv_nsec = UTIME_OMIT;
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

std::string read_all(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_debug_task_log_conf(const TempDir& dir)
{
    dir.write("config/logging_task.conf",
              "log4cplus.rootLogger=DEBUG, file_queue, window_queue, file\n"
              "log4cplus.appender.file_queue=MPHandler\nlog4cplus.appender.window_queue=MPHandlerWindow\n"
              "log4cplus.appender.file=log4cplus::FileAppender\nlog4cplus.appender.file.File=logs/task.log\n"
              "log4cplus.appender.file.CreateDirs=true\nlog4cplus.appender.file.layout=log4cplus::PatternLayout\n"
              "log4cplus.appender.file.layout.ConversionPattern=%-5p %m%n\n");
}

}  // namespace tavrin::test
