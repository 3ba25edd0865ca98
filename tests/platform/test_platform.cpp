// The operating-system layer, the same tests for each platform's implementation (on Windows
// cross-built and run by scripts/test-windows-platform.sh). The test program is also its own
// child process: "--child-echo" copies standard input to standard output and exits with 3,
// "--child-wait" waits to be terminated, "--child-parent" prints its parent's pid,
// "--child-folder" prints its working directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/dynlib.h"
#include "platform/file.h"
#include "platform/instance_lock.h"
#include "platform/local_time.h"
#include "platform/notes.h"
#include "platform/process.h"
#include "platform/runtime_dir.h"
#include "platform/stacktrace.h"
#include "platform/uuid.h"
#include "platform/version.h"

#ifndef TAVRIN_TEST_LIBRARY
#error "TAVRIN_TEST_LIBRARY names the test library's file"
#endif

using namespace tavrin::platform;
namespace fs = std::filesystem;

namespace {

// Paths to and from the UTF-8 text the layer speaks.
fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
// The UTF-8 bytes are copied one by one because std::u8string holds char8_t and does not convert
// to std::string. Asking the path for its plain string instead would give the active code page on
// Windows.
std::string text_of(const fs::path& p)
{
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// Reads until read_some gives an empty chunk, taken here as the end of the output. It blocks while
// the child keeps its end open, so it suits only children that exit by themselves. The descriptor
// stays the caller's to close.
std::string read_to_end(int fd)
{
    std::string out;
    for (std::string chunk = read_some(fd); !chunk.empty(); chunk = read_some(fd)) out += chunk;
    return out;
}

}  // namespace

TEST(Platform, TimeUuidsAreVersionOneAndDistinct)
{
    const std::string a = new_time_uuid(), b = new_time_uuid();
    ASSERT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    // 32 hex digits and 4 dashes make the 36 characters. The groups are 8-4-4-4-12, so the dashes
    // fall at 8, 13, 18 and 23, and index 14 is the first digit of the third group.
    for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[i], '-') << a;
    EXPECT_EQ(a[14], '1') << a;  // the version
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef-"), std::string::npos) << a;
}

TEST(Platform, ChildGetsItsInputAndGivesOutputAndExitCode)
{
    std::string input(200000, 'x');  // more than a pipe holds at once
    // A newline, non-ASCII text, quotes and a final backslash have to come back byte for byte.
    input += "\n甲银行 \"quoted\" \\";
    ChildProcess child =
        start_process(executable_path(), {"--child-echo", "an argument with spaces", "q\"uote\\"}, input, true);
    ASSERT_GT(child.pid, 0);
    ASSERT_GE(child.output_fd, 0);
    // The output is drained before the wait: the child writes over 200000 bytes, so it would block
    // on a full pipe and never exit if the parent waited first.
    const std::string output = read_to_end(child.output_fd);
    close_fd(child.output_fd);
    EXPECT_EQ(wait_process(child.pid), 3);
    // The child puts a "|" after each argument from argv[2] on, which shows that spaces, quotes
    // and a final backslash neither split nor joined arguments.
    const std::string expected = "an argument with spaces|q\"uote\\|" + input;
    EXPECT_EQ(output.size(), expected.size());
    // A plain EXPECT_EQ would print both long strings on failure, so only the first 60 and last 40
    // characters are shown. The min keeps the start position from wrapping below zero when the
    // output is shorter than 40.
    EXPECT_TRUE(output == expected) << output.substr(0, 60) << "..."
                                    << output.substr(output.size() - std::min<size_t>(output.size(), 40));
    EXPECT_FALSE(process_running(child.pid));
}

TEST(Platform, TerminatedChildEndsAndReportsItself)
{
    ChildProcess child = start_process(executable_path(), {"--child-wait"}, "", false);
    EXPECT_TRUE(process_running(child.pid));
    terminate_process(child.pid);
    // Left alone, the child would return 0 after its sleep, so -1 can only mean that it was ended
    // from outside.
    EXPECT_EQ(wait_process(child.pid), -1);
    EXPECT_FALSE(process_running(child.pid));
}

TEST(Platform, AProgramThatDoesNotExistIsAnError)
{
    // The error has to come out of start_process itself, not later as the exit code of a child
    // that could not run the program.
    EXPECT_THROW(start_process((fs::temp_directory_path() / "no-such-program").string(), {}, "", true), std::exception);
}

TEST(Platform, ThisProcessIsListedUnderItsExecutable)
{
    const std::string exe = executable_path();
    ASSERT_TRUE(fs::is_regular_file(path_of(exe))) << exe;
    // Without this flag the test would pass when the list lacks this process, since the comparison
    // in the loop would then never run.
    bool found = false;
    for (const auto& p : list_processes())
        if (p.pid == current_pid()) {
            found = true;
            EXPECT_EQ(p.executable, text_of(path_of(exe).filename()));
        }
    EXPECT_TRUE(found);
    // a child sees this process as its parent
    ChildProcess child = start_process(exe, {"--child-parent"}, "", true);
    // The child prints the pid without a newline, so the text can be compared as it is.
    const std::string parent = read_to_end(child.output_fd);
    close_fd(child.output_fd);
    EXPECT_EQ(wait_process(child.pid), 0);
    EXPECT_EQ(parent, std::to_string(current_pid()));
    EXPECT_GT(resident_memory(current_pid()), 0);
    EXPECT_FALSE(default_codeset().empty());
}

TEST(Platform, ChildStartsInTheFolderItIsGiven)
{
    const fs::path folder = fs::temp_directory_path() / path_of("tavrin-平台-folder");
    fs::create_directories(folder);
    // The first round names a folder with non-ASCII characters, the second passes an empty string.
    // Both sides are made canonical before they are compared, as the temporary folder may be
    // reached through a symbolic link.
    for (const std::string& given : {text_of(fs::canonical(folder)), std::string()}) {
        ChildProcess child = start_process(executable_path(), {"--child-folder"}, "", true, given);
        const std::string seen = read_to_end(child.output_fd);
        close_fd(child.output_fd);
        EXPECT_EQ(wait_process(child.pid), 0);
        // none given: the child shares ours
        EXPECT_EQ(fs::canonical(path_of(seen)), fs::canonical(given.empty() ? fs::current_path() : path_of(given)))
            << seen;
    }
    // Both children have been waited for by now; Windows refuses to remove a folder that is still
    // some process's working directory.
    fs::remove_all(folder);
}

namespace {

// Whether a process of that id is listed and has not ended.
bool listed(long pid)
{
    // An entry with an empty executable name counts as ended, so a process that is dead but still
    // in the list does not hold up the caller.
    for (const auto& p : list_processes())
        if (p.pid == pid) return !p.executable.empty();
    return false;
}

}  // namespace

TEST(Platform, ChildrenAreListedWithTheirParentAndEndWithIt)
{
    // this process starts a child, which starts a grandchild bound to it
    ChildProcess child = start_process(executable_path(), {"--child-starter"}, "", true);
    std::string line;
    // The starter sleeps after printing, so reading to the end would block; one line is enough. An
    // empty chunk means it ended early, and the number then comes out as 0 and fails the assertion
    // below.
    while (line.find('\n') == std::string::npos) {
        std::string chunk = read_some(child.output_fd);
        if (chunk.empty()) break;
        line += chunk;
    }
    const long grandchild = std::atol(line.c_str());
    ASSERT_GT(grandchild, 0) << line;
    long parent_seen = 0;
    // The parent is looked up while the starter still lives, because an orphan may be given
    // another parent.
    for (const auto& p : list_processes())
        if (p.pid == grandchild) parent_seen = p.parent;
    EXPECT_EQ(parent_seen, child.pid);

    terminate_process(child.pid);  // however the starter ends, its children end with it
    wait_process(child.pid);
    close_fd(child.output_fd);
    // The grandchild ends some time after its parent, hence the polling. The 10 seconds are well
    // below its own 60-second sleep, so it cannot pass the test by simply running out.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (listed(grandchild) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(listed(grandchild));
    // Clears up after a failure, so that no sleeping process is left behind.
    if (listed(grandchild)) terminate_process(grandchild);
}

TEST(Platform, PrivateRuntimeFolderAndEndpoints)
{
    std::string error;
    const std::string dir = make_private_runtime_dir(error);
    ASSERT_FALSE(dir.empty()) << error;
    EXPECT_TRUE(fs::is_directory(path_of(dir)));
    const std::string a = queue_endpoint(dir, "file-log"), b = queue_endpoint(dir, "window-log");
    EXPECT_NE(a, b);
    // local sockets inside the private folder, never a loopback port other users could reach
#ifdef _WIN32
    EXPECT_EQ(a, "ipc://" + dir + "\\file-log");
#else
    EXPECT_EQ(a, "ipc://" + dir + "/file-log");
    // The mask leaves out bits such as set-group-id, which the folder may inherit; the rest must
    // be exactly read, write and search for the owner.
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
    remove_runtime_dir(dir);
    EXPECT_FALSE(fs::exists(path_of(dir)));
}

TEST(Platform, LibrariesAndTheirSymbols)
{
    std::string error;
    void* lib = open_library(TAVRIN_TEST_LIBRARY, error);
    ASSERT_NE(lib, nullptr) << error;
    // The library exports the function as extern "C", so its plain name is found; the cast has to
    // match its signature, int with no arguments.
    auto answer = reinterpret_cast<int (*)()>(find_symbol(lib, "tavrin_platform_test_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(find_symbol(lib, "no_such_symbol"), nullptr);
    // Cleared before each call that should fail, so that a message left by an earlier call cannot
    // satisfy the check.
    error.clear();
    EXPECT_EQ(open_library("no-such-library", error), nullptr);
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_EQ(open_system_library(oracle_client_library_name(), error), nullptr);  // no client here
    EXPECT_FALSE(error.empty());
    set_environment("TAVRIN_PLATFORM_TEST", "值");
    // Only the presence is checked: on Windows getenv returns text in the process's code page,
    // which need not be the UTF-8 given.
    ASSERT_NE(std::getenv("TAVRIN_PLATFORM_TEST"), nullptr);
}

TEST(Platform, FileAccessTimeAndVersion)
{
    const fs::path file = fs::temp_directory_path() / ("tavrin-platform-" + new_time_uuid());
    // The temporary stream closes at the end of the statement, so the byte is written before the
    // time is read.
    std::ofstream(file) << "x";
    const auto age = std::chrono::system_clock::now() - last_access_time(file);
    // The absolute value allows for a file time slightly ahead of the clock.
    EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));
    fs::remove(file);
    EXPECT_THROW(last_access_time(file), fs::filesystem_error);

    std::string error;
    VersionInfo info = read_version_info(executable_path(), error);
    ASSERT_TRUE(info.found) << error;
    EXPECT_EQ(info.file_description, "Tavrin");
    EXPECT_EQ(info.product_version,
              (std::vector<unsigned>{TAVRIN_VERSION_MAJOR, TAVRIN_VERSION_MINOR, TAVRIN_VERSION_PATCH, 0}));
    // A missing file is reported through found, unlike last_access_time, which throws.
    EXPECT_FALSE(read_version_info((fs::temp_directory_path() / "no-such-file.exe").string(), error).found);
}

TEST(Platform, LocalTimeIsTheInverseOfTheLibrarysOwnAndWritesPatterns)
{
    // a summer and a winter moment, so that a zone with daylight saving shows both offsets
    for (std::time_t t : {std::time_t{1718000000}, std::time_t{1733000000}}) {
        // mktime reads the fields as local time and honours tm_isdst, so a wrong daylight flag
        // would put the result an hour off.
        std::tm local = local_time(t);
        EXPECT_EQ(std::mktime(&local), t);
    }
    // the text of now against the fields of now, taken again if a minute began in between
    std::string text, expected;
    // If before is 09:04:59 and the text is made at 09:05:00, the two differ and the second is 0,
    // so both are taken again. A difference in the middle of a minute ends the loop and fails.
    do {
        const std::time_t before = std::time(nullptr);
        text = local_time_text("%Y-%m-%d %H:%M");
        const std::tm now = local_time(before);
        char fields[64];
        // tm_year counts from 1900 and tm_mon from 0: 124 and 5 give "2024-06".
        std::snprintf(fields, sizeof fields, "%04d-%02d-%02d %02d:%02d", now.tm_year + 1900, now.tm_mon + 1,
                      now.tm_mday, now.tm_hour, now.tm_min);
        expected = fields;
    } while (text != expected && std::time(nullptr) % 60 < 2);
    EXPECT_EQ(text, expected);
}

TEST(Platform, NotesSessionWithoutANotesClientIsAnError)
{
    notes::ComScope com;
    notes::ComScope nested;  // a second scope on the same thread is allowed
    try {
        notes::create_session();
        // Reached only when create_session returns. FAIL records the failure and leaves the
        // function without throwing, so the handler below does not see it.
        FAIL() << "a Notes session without a Notes client";
    } catch (const notes::NotesError& e) {
        EXPECT_NE(std::string(e.what()).find("Notes.NotesSession"), std::string::npos) << e.what();
    }
}

TEST(Platform, AnInstanceLockIsHeldOncePerKeyAndEndsWithItsHolder)
{
    // The pid in the key keeps two runs of this program at the same time from meeting on one lock.
    const std::string key = "/an/installation/" + std::to_string(current_pid());
    ChildProcess child = start_process(executable_path(), {"--child-lock", key}, "", true);
    std::string said;
    // The child sleeps with the lock held, so its output has no end to wait for; the line break
    // shows that it has made its attempt.
    while (said.find('\n') == std::string::npos) {
        const std::string chunk = read_some(child.output_fd);
        if (chunk.empty()) break;
        said += chunk;
    }
    close_fd(child.output_fd);
    ASSERT_EQ(said, "locked\n");
    std::string error;
    EXPECT_EQ(acquire_instance_lock(key, error), InstanceLock::HeldByAnother);
    EXPECT_EQ(acquire_instance_lock(key + "/other", error), InstanceLock::Acquired) << error;
    // a killed holder leaves the lock free
    terminate_process(child.pid);
    // Waiting makes sure the holder is gone; trying the lock right after the kill could still find
    // it held.
    wait_process(child.pid);
    EXPECT_EQ(acquire_instance_lock(key, error), InstanceLock::Acquired) << error;
    // The holder's own second attempt is refused too, so the lock is not recursive.
    EXPECT_EQ(acquire_instance_lock(key, error), InstanceLock::HeldByAnother);
    EXPECT_NE(instance_lock_name("/a"), instance_lock_name("/b"));
}

TEST(Platform, StackOfTheCallingThread) { EXPECT_FALSE(capture_stack(0).empty()); }

int main(int argc, char** argv)
{
    // Comes before any child mode reads or prints, because the parent compares the bytes exactly,
    // as with "locked\n".
    prepare_standard_streams();
    // The child modes are handled before GoogleTest starts, and each one returns, so a child never
    // runs the tests itself.
    if (argc >= 2 && std::string(argv[1]) == "--child-parent") {
        std::printf("%ld", parent_pid());
        return 0;
    }
    if (argc >= 2 && std::string(argv[1]) == "--child-folder") {
        const std::string folder = text_of(fs::current_path());
        std::fwrite(folder.data(), 1, folder.size(), stdout);
        return 0;
    }
    if (argc >= 2 && std::string(argv[1]) == "--child-echo") {
        std::string out;
        for (int i = 2; i < argc; ++i) out += std::string(argv[i]) + "|";
        // All input is read before anything is written, so the parent can hand over its whole
        // input before it starts reading.
        out += read_standard_input();
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        return 3;
    }
    if (argc >= 2 && std::string(argv[1]) == "--child-starter") {
        ChildProcess grandchild = start_process(executable_path(), {"--child-bound"}, "", false);
        std::printf("%ld\n", grandchild.pid);
        // Output to a pipe is buffered in full; without the flush the parent would wait for the
        // pid until the sleep is over.
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (argc >= 2 && std::string(argv[1]) == "--child-bound") {
        // The process binds itself to its parent, so this has to come before the sleep. The 60
        // seconds limit how long it can linger if the binding fails.
        end_with_parent();
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (argc >= 3 && std::string(argv[1]) == "--child-lock") {
        std::string error;
        const InstanceLock got = acquire_instance_lock(argv[2], error);
        std::printf("%s\n", got == InstanceLock::Acquired ? "locked" : "not locked");
        std::fflush(stdout);
        // The lock lasts as long as the process, so the sleep is what keeps it held while the
        // parent tests it.
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (argc >= 2 && std::string(argv[1]) == "--child-wait") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
