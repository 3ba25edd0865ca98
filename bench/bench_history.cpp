// What putting runs on record costs: one run's start and end in the history (with and without
// outputs), a file's digest, and counting an output's CSV records as it is written.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "model/crypt.h"
#include "runtime/run_recorder.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/written_files.h"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

fs::path temp_folder()
{
    std::string tmpl = (fs::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    return ::mkdtemp(tmpl.data());
}

// Output-like CSV text: `lines` lines of about 80 bytes, every 50th with a quoted field.
std::string csv_text(size_t lines)
{
    std::string out = "成交编号,证券代码,成交数量,成交金额,备注\r\n";
    for (size_t i = 0; i < lines; ++i) {
        out += std::to_string(100000 + i) + ",600000,1000,12345.67,";
        out += i % 50 == 0 ? "\"买入, 部分成交\"" : "买入";
        out += ",2026-01-02 09:30:00.000000\r\n";
    }
    return out;
}

// One run: its start, the outputs it commits (state.range(0) CSV files of 1,000 lines) and a
// warning, its end.
void BM_RecordOneRun(benchmark::State& state)
{
    const fs::path dir = temp_folder();
    const std::string history = (dir / "history.db").string();
    const int outputs = static_cast<int>(state.range(0));
    const std::string text = csv_text(1000);
    for (int i = 0; i < outputs; ++i) std::ofstream(dir / ("out" + std::to_string(i) + ".csv")) << text;
    RunRecorder recorder(history, "bench-uuid", "基准任务", "PB");
    recorder.install();
    for (auto _ : state) {
        recorder.run_started();
        for (int i = 0; i < outputs; ++i) note_written_file(dir / ("out" + std::to_string(i) + ".csv"), 1000);
        recorder.line("WARNING", "一条警告");
        recorder.run_ended(false);
    }
    recorder.uninstall();
    state.counters["runs/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    fs::remove_all(dir);
}
BENCHMARK(BM_RecordOneRun)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The digest of a written file: its size, SHA-256 and, for a CSV output, its records.
void BM_DigestFile(benchmark::State& state)
{
    const fs::path dir = temp_folder();
    const fs::path file = dir / "out.csv";
    const std::string text = csv_text(static_cast<size_t>(state.range(0)));
    std::ofstream(file, std::ios::binary) << text;
    for (auto _ : state) benchmark::DoNotOptimize(digest_file(file.string(), true));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    fs::remove_all(dir);
}
BENCHMARK(BM_DigestFile)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counting records as an output is written (the CSV writer's share of the recording).
void BM_CountCsvRecords(benchmark::State& state)
{
    const std::string text = csv_text(100000);
    for (auto _ : state) {
        CsvRecordCounter counter;
        for (size_t at = 0; at < text.size(); at += 1 << 16) counter.feed(std::string_view(text).substr(at, 1 << 16));
        benchmark::DoNotOptimize(counter.records());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_CountCsvRecords)->Unit(benchmark::kMillisecond);

}  // namespace
