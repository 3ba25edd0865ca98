// Writing and reading a task file of 1,000 tasks.
#include <benchmark/benchmark.h>

#include "collectors/db/db_kind.h"
#include "model/task.h"
#include "model/task_file.h"

using namespace tavrin;

namespace {

// Every task gets its own filter, proxy and timer objects, so no two records share one. The tasks
// differ only in the number i, in the names and the condition path: task 7 points to
// D:\conditions\rows_7.csv.
std::vector<RecordPtr> make_tasks(int n)
{
    std::vector<RecordPtr> out;
    for (int i = 0; i < n; ++i) {
        auto t = std::make_shared<Task>();
        t->name = "任务" + std::to_string(i);
        t->type = TaskTypeDB;
        t->filter = std::make_shared<Filter>();
        t->filter->name = t->name;
        t->filter->import_condition_file = "D:\\conditions\\rows_" + std::to_string(i) + ".csv";
        t->proxy = std::make_shared<Proxy>("proxy.local", 3128, "DOMAIN", "user", "0123456789abcdef0123456789abcdef");
        t->timer_param = std::make_shared<TimerParam>();
        t->timer_param->interval = 5;
        t->timer_param->start_time = "07:00";
        t->timer_param->end_time = "22:00";
        out.push_back(t);
    }
    return out;
}

void BM_DumpTaskFile(benchmark::State& state)
{
    // Built once, before the timed loop, so that only the dump is measured.
    auto tasks = make_tasks(static_cast<int>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out = SerializeXML::dump(tasks);
        // Each round dumps the same tasks, so the size kept from the last round stands for all of
        // them.
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DumpTaskFile)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_LoadTaskFile(benchmark::State& state)
{
    // The input is what dump itself writes, made before the loop; the timing covers load alone.
    std::string content = SerializeXML::dump(make_tasks(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        auto objects = SerializeXML::load(content);
        benchmark::DoNotOptimize(objects);
    }
}
BENCHMARK(BM_LoadTaskFile)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
