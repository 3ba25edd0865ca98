// Worker processes: start-up to the first filter call, and the memory of an idle loop worker.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "model/task.h"
#include "platform/process.h"

using namespace tavrin;

namespace {

// 0: the main program's worker role; 1: the task worker program of every kind; 2: the
// program of one kind (PB), which the supervisor starts for a task of that kind
std::string program(int64_t which)
{
    return std::string(TAVRIN_BIN_DIR) + (which == 0 ? "/Tavrin" : which == 1 ? "/tavrin-task" : "/tavrin-task-pb");
}

// A working directory whose settings make every filter call log its archiving lines.
struct WorkDir {
    WorkDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
        std::filesystem::create_directories(path / "config");
        std::ofstream(path / "config/SYS.INI") << "[SYS]\nFILE_OUT_DATE_DAY = 30\nFILE_OUT_DATE_DIR = outdated\n";
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
    }
    ~WorkDir()
    {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(path);
    }
    std::filesystem::path path, previous;
};

std::string task_state(int pattern, int interval)
{
    auto t = std::make_shared<Task>();
    t->name = "bench";
    t->filter = std::make_shared<Filter>();
    t->timer_param = std::make_shared<TimerParam>();
    t->timer_param->repeated_pattern = pattern;
    t->timer_param->interval = interval;
    t->timer_param->start_time = "00:00";
    t->timer_param->end_time = "00:00";
    return SerializeXML::dump({t});
}

// Starts a worker and waits for the first line it logs from its filter call.
platform::ChildProcess start_until_first_call(const std::string& state, int64_t which)
{
    auto child = platform::start_process(program(which), {"--tavrin-worker", "--console-channel"}, state, true);
    std::string out;
    while (out.find("开始归档过时文件！") == std::string::npos) {
        std::string chunk = platform::read_some(child.output_fd);
        if (chunk.empty()) break;
        out += chunk;
    }
    return child;
}

void BM_ManualWorkerStartToFilterCall(benchmark::State& state)
{
    WorkDir dir;
    std::string task = task_state(RepeatedPatternOnce, 0);
    for (auto _ : state) {
        auto child = start_until_first_call(task, state.range(0));
        state.PauseTiming();
        platform::wait_process(child.pid);
        platform::close_fd(child.output_fd);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ManualWorkerStartToFilterCall)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2);

void BM_IdleLoopWorkerResidentMemory(benchmark::State& state)
{
    WorkDir dir;
    std::string task = task_state(RepeatedPatternRepeated, 10);
    double rss_mb = 0, pss_mb = 0, anon_mb = 0;
    for (auto _ : state) {
        auto child = start_until_first_call(task, state.range(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        rss_mb = static_cast<double>(platform::resident_memory(child.pid)) / (1024.0 * 1024.0);
        // resident memory counts the shared libraries' pages, which all workers share; the
        // proportional share and the private anonymous part tell what one more worker costs
        std::ifstream smaps("/proc/" + std::to_string(child.pid) + "/smaps_rollup");
        for (std::string line; std::getline(smaps, line);) {
            if (line.rfind("Pss:", 0) == 0) pss_mb = std::stod(line.substr(4)) / 1024.0;
            if (line.rfind("Anonymous:", 0) == 0) anon_mb = std::stod(line.substr(10)) / 1024.0;
        }
        // the shared libraries it maps, once per program
        std::ifstream maps("/proc/" + std::to_string(child.pid) + "/maps");
        std::set<std::string> libs;
        for (std::string line; std::getline(maps, line);)
            if (auto at = line.find('/'); at != std::string::npos && line.find(".so") != std::string::npos)
                libs.insert(line.substr(line.rfind('/') + 1));
        state.counters["libraries"] = static_cast<double>(libs.size());
        if (std::getenv("BENCH_LIBS"))
            for (const auto& l : libs) std::fprintf(stderr, "%s ", l.c_str());
        platform::terminate_process(child.pid);
        platform::wait_process(child.pid);
        platform::close_fd(child.output_fd);
    }
    state.counters["rss_MB"] = rss_mb;
    state.counters["pss_MB"] = pss_mb;
    state.counters["anon_MB"] = anon_mb;
}
BENCHMARK(BM_IdleLoopWorkerResidentMemory)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2);

}  // namespace
