#pragma once
// Measuring a piece of work in a child process: wall time and peak resident memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::bench {

// The peak resident memory of this process so far, in KB.
inline long long peak_rss_kb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    return 0;
}

inline double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

struct Measured {
    double seconds;
    double peak_mb;
    bool ok = true;  // the child exited with status 0
    double cpu_seconds = 0;  // the child's processor time, user and system
};

template <class F>
Measured in_child(F f)
{
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        f();
        _exit(0);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
            static_cast<double>(usage.ru_maxrss) / 1024.0, WIFEXITED(status) && WEXITSTATUS(status) == 0,
            static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6};
}

// Two pieces of work compared: `runs` rounds of one run of each in a child process, in turn,
// so that a slow spell of the machine falls on both alike. Each side: the shortest time (the
// run least disturbed) and the largest peak; not ok when any run failed.
template <class F, class G>
std::pair<Measured, Measured> best_of_turns(int runs, F f, G g)
{
    Measured a{1e300, 0, true}, b{1e300, 0, true};
    auto take = [](Measured& best, const Measured& m) {
        best.seconds = std::min(best.seconds, m.seconds);
        best.peak_mb = std::max(best.peak_mb, m.peak_mb);
        best.ok = best.ok && m.ok;
    };
    for (int i = 0; i < runs; ++i) {
        take(a, in_child(f));
        take(b, in_child(g));
    }
    return {a, b};
}

// A Python script of bench/ run in a child with its arguments: its time, peak memory, and
// whether it exited with status 0.
inline Measured python_script(const std::string& source_dir, const std::string& script,
                              const std::vector<std::string>& args)
{
    return in_child([&] {
        const std::string path = source_dir + "/bench/" + script;
        std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(path.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv("/usr/bin/python3", argv.data());
        _exit(127);  // no interpreter
    });
}

// Work of ours in this process and a script in a child, in turns: the shortest time of each
// side (`first`: the time of a run of ours made before), and whether every script run ended well.
struct Turns {
    double ours, theirs;
    bool script_ok = true;
};
template <class Ours, class Script>
Turns in_turns(int turns, double first, Ours ours, Script script)
{
    Turns t{first, 1e300};
    for (int turn = 0; turn < turns; ++turn) {
        if (turn > 0) {
            const auto t0 = std::chrono::steady_clock::now();
            ours();
            t.ours = std::min(t.ours, seconds_since(t0));
        }
        const Measured m = script();
        t.script_ok = t.script_ok && m.ok;
        t.theirs = std::min(t.theirs, m.seconds);
    }
    return t;
}

}  // namespace tavrin::bench
