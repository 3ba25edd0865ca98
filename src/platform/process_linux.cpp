/*
 * Starts and ends child processes on Linux and reads what the system tells about running ones.
 * start_process notes this process's id in the child's environment and feeds its input; the child
 * calls end_with_parent, which compares that note with its real parent. The caller drains a
 * captured output with read_some until it comes back empty, releases it with close_fd, and
 * collects the child with wait_process or process_running.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tavrin::platform {

namespace {

// Loops because one write to a pipe may take only part of the data. A closed read end shows up as
// a failed write only while SIGPIPE is ignored (prepare_standard_streams); by default the signal
// ends this process.
void write_all(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the child went away; it will report its own failure
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

namespace {

// The starter's process id, left in the environment that its children inherit.
constexpr const char* parent_pid_variable = "TAVRIN_PARENT_PID";

// This process's environment, with the starter's process id added for the child.
std::vector<std::string> child_environment()
{
    const std::string prefix = std::string(parent_pid_variable) + "=";
    std::vector<std::string> env;
    // Drops the entry this process got from its own starter, so that the child finds one value,
    // our id, and not its grandparent's.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
    env.push_back(prefix + std::to_string(::getpid()));
    return env;
}

}  // namespace

ChildProcess start_process(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                           bool capture_output, const std::string& working_dir)
{
    // Close-on-exec keeps these ends out of the new program, apart from the copies dup2 makes; a
    // child holding the write end of its own input would never see that input end.
    int in_pipe[2];
    int out_pipe[2] = {-1, -1};
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
    if (capture_output && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        throw std::runtime_error(std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    if (capture_output) posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    // Takes effect before the exec, so a relative `program` path is resolved from working_dir.
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    std::vector<std::string> env = child_environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Returns the error number itself, and takes the path as given without searching PATH.
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    // While our copy of the write end stayed open, read_some would never see the end of the
    // output.
    if (capture_output) ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]);
        if (capture_output) ::close(out_pipe[0]);
        throw std::runtime_error(std::strerror(rc));
    }
    write_all(in_pipe[1], input);
    ::close(in_pipe[1]);
    return ChildProcess{pid, capture_output ? out_pipe[0] : -1};
}

bool display_available()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* v = std::getenv(name); v && *v) return true;
    return false;
}

void end_with_parent()
{
    // An orphan gets a new parent, so a noted 4100 against a getppid of 1 means the starter is
    // gone. Without the variable the check is skipped.
    const char* noted = ::getenv(parent_pid_variable);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    // the starter may have ended before the request above: then this process is an orphan
    // already and no signal will come
    if (noted && std::strtol(noted, nullptr, 10) != static_cast<long>(::getppid())) ::_exit(1);
}

void terminate_process(long pid)
{
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

int wait_process(long pid)
{
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // exit(3) gives 3; an end by signal, such as the SIGKILL of terminate_process, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool process_running(long pid)
{
    int status = 0;
    // Reaping here uses up the exit status: a later wait_process for this pid gives -1.
    pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (r == 0) return true;
    // Not a child of ours, or already reaped: signal 0 delivers nothing and only tests the pid.
    if (r < 0 && errno == ECHILD) return ::kill(static_cast<pid_t>(pid), 0) == 0;
    return false;
}

std::string read_some(int fd)
{
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // A read error counts as the end too, which lets read_standard_input stop.
        if (n <= 0) return {};
        return std::string(buf, static_cast<size_t>(n));
    }
}

void close_fd(int fd)
{
    if (fd >= 0) ::close(fd);
}

std::string read_standard_input()
{
    std::string out;
    for (;;) {
        std::string chunk = read_some(STDIN_FILENO);
        if (chunk.empty()) return out;
        out += chunk;
    }
}

std::string executable_path()
{
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

void set_process_title(const std::string& title) { ::prctl(PR_SET_NAME, title.substr(0, 15).c_str(), 0, 0, 0); }

long current_pid() { return static_cast<long>(::getpid()); }

long long resident_memory(long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // "VmRSS: 2048 kB" gives 2048 * 1024 = 2097152, as stoll skips the blanks and stops before
        // the unit.
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    }
    return 0;
}

std::vector<ProcessEntry> list_processes()
{
    std::vector<ProcessEntry> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        ProcessEntry e;
        e.pid = std::stol(name);
        {
            // "pid (comm) state ppid ...": the name may hold blanks and parentheses
            std::ifstream stat(it->path() / "stat");
            std::string line;
            std::getline(stat, line);
            // In "812 (my (x) app) S 640" the last parenthesis leaves " S 640", so the parent is
            // 640.
            size_t close = line.rfind(')');
            if (close != std::string::npos) {
                std::istringstream rest(line.substr(close + 1));
                std::string state;
                rest >> state >> e.parent;
            }
        }
        char buf[4096];
        ssize_t n = ::readlink((it->path() / "exe").c_str(), buf, sizeof buf - 1);
        if (n > 0) {
            std::string exe(buf, static_cast<size_t>(n));
            const std::string deleted = " (deleted)";
            // The kernel adds this suffix once the running file has been unlinked, as an upgrade
            // does; "/opt/app (deleted)" is listed as "app".
            if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
                exe.erase(exe.size() - deleted.size());
            e.executable = std::filesystem::path(exe).filename().string();
        } else {
            e.error = std::strerror(errno);
        }
        out.push_back(std::move(e));
    }
    return out;
}

long parent_pid() { return static_cast<long>(::getppid()); }

std::string default_codeset()
{
    locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (!loc) return {};
    // Copied into a string first, because the returned text may belong to the locale freed next.
    std::string cs = ::nl_langinfo_l(CODESET, loc);
    ::freelocale(loc);
    return cs;
}

void prepare_standard_streams() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace tavrin::platform
