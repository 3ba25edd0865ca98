// Records per second from one and from four worker processes into the file log.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "logging/logger_process.h"
#include "platform/process.h"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

// Both programs are named by the build folder's path, since the benchmark changes its working
// directory before it starts them.
const std::string tavrin_exe = std::string(TAVRIN_BIN_DIR) + "/Tavrin";
const std::string producer_exe = std::string(TAVRIN_BIN_DIR) + "/log_producer";
// Kept under the queues' capacity, so that every record is written and counted.
constexpr long records_per_worker = 20000;

// Reads the file from the start at each call. A file that does not exist yet gives 0, so polling
// can begin before the first record is written. A last line still without its newline is counted
// too.
size_t count_lines(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    size_t n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
}

// Each iteration starts a fresh logging process and then the producers, and takes as its time the
// span until out.log holds every expected line.
void BM_FileLogRecordsPerSecond(benchmark::State& state)
{
    const int workers = static_cast<int>(state.range(0));
    std::string tmpl = (fs::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    fs::path dir = ::mkdtemp(tmpl.data());
    fs::path previous = fs::current_path();
    // The configuration files and out.log are relative paths, so this comes before the session
    // starts; the old folder is restored at the end.
    fs::current_path(dir);
    fs::create_directories("config");
    std::ofstream("config/logging_task.conf") << "log4cplus.rootLogger=DEBUG, fq\nlog4cplus.appender.fq=MPHandler\n";
    std::ofstream("config/logging_file.conf")
        << "log4cplus.logger.process=DEBUG, f\nlog4cplus.additivity.process=false\n"
           "log4cplus.appender.f=log4cplus::FileAppender\nlog4cplus.appender.f.File=out.log\n"
           "log4cplus.appender.f.layout=log4cplus::PatternLayout\n"
           "log4cplus.appender.f.layout.ConversionPattern=%D{%Y-%m-%d %H:%M:%S.%q} %-5p [%X{task_name}] %c "
           "%b:%L - %m%n\n";
    double total_records = 0;
    for (auto _ : state) {
        // Lines left by the previous iteration would meet the expected count at once and end the
        // timing too early.
        fs::remove("out.log");
        LogSession session;
        session.start_logger_process(tavrin_exe);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the logging process is up
        const size_t expected = static_cast<size_t>(workers) * records_per_worker;
        // The clock starts after the logging process's start and pause but before the producers,
        // so their start-up is part of the measured time.
        auto started = std::chrono::steady_clock::now();
        std::vector<long> pids;
        for (int w = 0; w < workers; ++w)
            pids.push_back(platform::start_process(producer_exe,
                                                   {session.endpoints().file_log, "-", "u" + std::to_string(w),
                                                    "任务" + std::to_string(w), std::to_string(records_per_worker)},
                                                   "", false)
                               .pid);
        size_t lines = 0;
        // After 60 seconds the wait gives up and the iteration goes on with the lines found so
        // far; the rate adds up those lines, not the expected ones.
        auto deadline = started + std::chrono::seconds(60);
        while ((lines = count_lines("out.log")) < expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Taken before the producers are waited for and the session is closed, so neither is
        // timed. The 5 ms polling step and the counting itself limit its precision.
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(elapsed);
        // The producers are waited for first, so that none is still running when the session
        // closes.
        for (long pid : pids) platform::wait_process(pid);
        session.close_log();
        total_records += static_cast<double>(lines);
    }
    // The library divides the total by the summed manual time: three iterations of 20,000 lines at
    // 0.1 s each give 200,000 per second.
    state.counters["records_per_s"] = benchmark::Counter(total_records, benchmark::Counter::kIsRate);
    fs::current_path(previous);
    fs::remove_all(dir);
}
// Manual time makes the value from SetIterationTime count, which leaves out the 200 ms pause. The
// fixed three iterations keep the library from choosing its own number of restarts.
BENCHMARK(BM_FileLogRecordsPerSecond)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
