/*
 * Checks the record of task runs at three levels: the database itself, the recorder that fills it
 * from log lines and written files, and a supervisor whose worker is killed in mid-run. A run is
 * opened as running and later closed as ok, warning, error or interrupted, together with its files
 * and lines. Tests that involve a recorder, a forked process or a worker read the result back
 * through a fresh RunHistory on the same file, so they see what was really stored. Each test works
 * in its own temporary folder.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "model/task.h"
#include "platform/local_time.h"
#include "runtime/run_history.h"
#include "runtime/run_recorder.h"
#include "runtime/worker_supervisor.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/csv_writer.h"
#include "util/fs.h"
#include "util/log.h"

using namespace tavrin;
using namespace std::chrono_literals;
using tavrin::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The helper program that opens a run, prints "running" and then sleeps until it is killed.
const std::string run_stub = TAVRIN_RUN_STUB;

// Finds the first run with this task name. The pointer leads into the caller's vector and holds
// only while that lives unchanged; it is null when there is no such run.
const RunEntry* run_of(const std::vector<RunEntry>& runs, const std::string& task)
{
    for (const auto& r : runs)
        if (r.task == task) return &r;
    return nullptr;
}

}  // namespace

TEST(RunHistory, RunsComeBackOldestFirstWithTheirFilesAndLines)
{
    TempDir dir;
    RunHistory h(dir.file("logs/history.db"));
    const auto a = h.begin_run("u-1", "甲", "PB", 11, "2026-01-02 09:00:00");
    const auto b = h.begin_run("u-2", "乙", "DataMask", 12, "2026-01-02 09:00:01");
    // The second run ends before the first, so the order expected below can only come from the
    // starts, not from the ends.
    h.end_run(b, "2026-01-02 09:00:02", outcome_error, {}, {{"ERROR", "输入路径不存在：in"}});
    h.end_run(a, "2026-01-02 09:00:03", outcome_ok,
              {{"/o/deal[20260102].csv", 120, 3, std::string(64, 'a')}, {"/o/copy.xlsx", 900, std::nullopt, "b"}},
              {{"WARNING", "说明"}});
    const auto c = h.begin_run("u-1", "甲", "PB", 13, "2026-01-02 10:00:00");  // still running

    const auto all = h.runs();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, a);
    EXPECT_EQ(all[0].outcome, outcome_ok);
    ASSERT_EQ(all[0].files.size(), 2u);
    EXPECT_EQ(all[0].files[0].path, "/o/deal[20260102].csv");
    EXPECT_EQ(all[0].files[0].rows, std::optional<std::int64_t>(3));
    // A file without a row count stays without one; it must not turn into 0, which would mean an
    // empty table.
    EXPECT_EQ(all[0].files[1].rows, std::nullopt);
    ASSERT_EQ(all[0].lines.size(), 1u);
    EXPECT_EQ(all[0].lines[0].level, "WARNING");
    EXPECT_EQ(all[1].lines[0].text, "输入路径不存在：in");
    EXPECT_EQ(all[2].id, c);
    EXPECT_EQ(all[2].outcome, outcome_running);
    EXPECT_FALSE(all[2].ended);

    // by name or by uuid, and the last of each task
    EXPECT_EQ(h.runs("甲").size(), 2u);
    EXPECT_EQ(h.runs("u-2").size(), 1u);
    // The limit keeps the newest runs although the list is oldest first: of a and c, a limit of 1
    // leaves c.
    EXPECT_EQ(h.runs("甲", 1).front().id, c);
    // One run for each task, even if it is still open: c for the first task and b for the second.
    const auto last = h.last_runs();
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(run_of(last, "甲")->id, c);
    EXPECT_EQ(run_of(last, "乙")->id, b);
}

TEST(RunHistory, AnOpenRunIsClosedAsInterruptedWhenItsTaskStartsAgainOrItsProcessEnds)
{
    TempDir dir;
    RunHistory h(dir.file("history.db"));
    h.begin_run("u-1", "甲", "PB", 21, "2026-01-02 09:00:00");
    h.begin_run("u-2", "乙", "PB", 22, "2026-01-02 09:00:00");
    h.begin_run("u-3", "丙", "PB", 23, "2026-01-02 09:00:00");
    h.begin_run("u-1", "甲", "PB", 24, "2026-01-02 09:05:00");  // the task starts again
    // Only runs with this pid are closed. Run three has pid 23 and the restarted first task has
    // 24, so both stay open.
    h.interrupt_open_runs(22L);  // the process of 乙 ended
    const auto all = h.runs();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].outcome, outcome_interrupted);
    // The interrupted run gets the start of its successor as its end, the latest moment it can
    // have lasted to.
    EXPECT_EQ(all[0].ended, std::optional<std::string>("2026-01-02 09:05:00"));
    EXPECT_EQ(all[1].outcome, outcome_interrupted);
    EXPECT_EQ(all[2].outcome, outcome_running);  // 丙's process still runs
    EXPECT_EQ(all[3].outcome, outcome_running);
    h.interrupt_open_runs();  // the program starts again
    for (const auto& r : h.runs()) EXPECT_EQ(r.outcome, outcome_interrupted) << r.task;
}

TEST(RunHistory, RunsOlderThanTheRetentionGoWithTheirFiles)
{
    TempDir dir(true);
    dir.write("config/SYS.INI", "[SYS]\nHISTORY_DAYS = 7\n");
    EXPECT_EQ(history_days(), 7);
    // A value that is not a number gives the default. The second call sees the rewritten file, so
    // the setting is not kept from the first.
    dir.write("config/SYS.INI", "[SYS]\nHISTORY_DAYS = 很多\n");
    EXPECT_EQ(history_days(), default_history_days);
    RunHistory h(dir.file("history.db"));
    const auto old = h.begin_run("u-1", "甲", "PB", 1, "2026-01-01 08:00:00");
    h.end_run(old, "2026-01-01 08:00:01", outcome_ok, {{"/o/a.csv", 1, 0, "x"}}, {{"ERROR", "e"}});
    const auto kept = h.begin_run("u-1", "甲", "PB", 2, "2026-01-08 08:00:00");
    h.end_run(kept, "2026-01-08 08:00:01", outcome_ok, {{"/o/b.csv", 1, 0, "y"}}, {});
    // The limit lies between the two runs: the one from 1 January goes, the one from 8 January
    // stays.
    h.prune_before("2026-01-02 00:00:00");
    const auto all = h.runs();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].id, kept);
    // The remaining run must still have its own file entry, so the pruning has to pick the entries
    // by run.
    ASSERT_EQ(all[0].files.size(), 1u);
    EXPECT_EQ(all[0].files[0].path, "/o/b.csv");
}

TEST(RunHistory, ManyProcessesWriteAtOnceAndNoRunIsLost)
{
    TempDir dir;
    const std::string file = dir.file("logs/history.db");
    {
        // Creates the database and closes it again before the forks, since an open SQLite
        // connection must not be carried into a child process.
        RunHistory create(file);
    }
    constexpr int processes = 4, runs_each = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            // An exception must not leave this block: it would unwind into the child's copy of the
            // test runner. It becomes exit status 1, which the parent checks.
            try {
                // Each child opens its own connection, so the writes really compete for the file.
                RunHistory h(file);
                for (int i = 0; i < runs_each; ++i) {
                    const auto id = h.begin_run("u-" + std::to_string(p), "任务" + std::to_string(p), "PB", getpid(),
                                                "2026-01-02 09:00:00");
                    h.end_run(id, "2026-01-02 09:00:01", outcome_ok, {{"/o/f.csv", i, i, "s"}}, {{"ERROR", "e"}});
                }
            } catch (...) {
                status = 1;
            }
            // _exit skips destructors and exit handlers. A normal return would let the child
            // remove the shared temporary folder and go on with the remaining tests.
            _exit(status);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        // The starting value does not read as a normal exit, so a waitpid that fails counts as a
        // failed child.
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto all = RunHistory(file).runs();
    // 4 processes with 40 runs each make 160. The loop below checks that none of them lost its
    // end, its file or its line.
    ASSERT_EQ(all.size(), size_t(processes * runs_each));
    for (const auto& r : all) {
        EXPECT_EQ(r.outcome, outcome_ok);
        EXPECT_EQ(r.files.size(), 1u);
        EXPECT_EQ(r.lines.size(), 1u);
    }
}

TEST(RunHistory, AFileThatIsNotAHistoryIsAnErrorNamingIt)
{
    TempDir dir;
    dir.write("logs/history.db", std::string(4096, 'x'));
    try {
        // The 4096 bytes have no database header, so opening must already fail here, before any
        // run is asked for.
        RunHistory h(dir.file("logs/history.db"));
        FAIL() << "opened";
    } catch (const HistoryError& e) {
        EXPECT_NE(std::string(e.what()).find(dir.file("logs/history.db")), std::string::npos) << e.what();
    }
}

TEST(RunRecorder, ARunIsRecordedWithItsOutcomeOutputsAndLines)
{
    TempDir dir;
    const std::string file = dir.file("logs/history.db");
    RunRecorder recorder(file, "u-1", "甲", "PB");
    // From here on the recorder hears of log lines and written files by itself; the code below
    // never hands it any.
    recorder.install();

    // a run that writes a CSV output, a workbook, and a file it keeps for itself, and warns
    recorder.run_started();
    {
        CsvFileWriter w(dir.file("deal.csv"), "UTF-8");
        w.write_row(std::vector<std::string>{"代码", "数量"});
        w.write_row(std::vector<std::string>{"600000", "1"});
        w.write_row(std::vector<std::string>{"600001", "2"});
        // Three rows are written but 2 are expected in the record, since the header does not
        // count.
        w.commit();
    }
    write_file_atomic(dir.file("copy.xlsx"), "abc");
    // Marked as the run's own state, so it must not appear among the outputs; only the CSV file
    // and the workbook do.
    write_file_atomic(dir.file("record.txt"), "seen", WrittenAs::RunState);
    TLOG_WARN("一条警告");
    TLOG_INFO("不记录的信息");
    // The run did not fail, yet its outcome is a warning because of the line logged above. The
    // information line is not kept.
    recorder.run_ended(false);

    // a run that fails
    recorder.run_started();
    TLOG_ERROR("输入路径不存在：in");
    recorder.run_ended(true);
    // outside a run nothing is kept
    TLOG_ERROR("两次运行之间");
    // The error logged between the runs must show up in neither of them, which is why one line is
    // expected in each.
    recorder.uninstall();

    const auto runs = RunHistory(file).runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].outcome, outcome_warning);
    EXPECT_EQ(runs[0].pid, static_cast<long>(getpid()));
    ASSERT_EQ(runs[0].files.size(), 2u);
    EXPECT_EQ(runs[0].files[0].path, dir.file("deal.csv"));
    EXPECT_EQ(runs[0].files[0].bytes, static_cast<std::int64_t>(fs::file_size(dir.path() / "deal.csv")));
    EXPECT_EQ(runs[0].files[0].rows, std::optional<std::int64_t>(2));
    EXPECT_EQ(runs[0].files[1].path, dir.file("copy.xlsx"));
    EXPECT_EQ(runs[0].files[1].rows, std::nullopt);
    // sha256 of "abc"
    EXPECT_EQ(runs[0].files[1].sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ASSERT_EQ(runs[0].lines.size(), 1u);
    EXPECT_EQ(runs[0].lines[0].text, "一条警告");
    EXPECT_EQ(runs[1].outcome, outcome_error);
    ASSERT_EQ(runs[1].lines.size(), 1u);
    EXPECT_EQ(runs[1].lines[0].text, "输入路径不存在：in");
}

TEST(RunRecorder, AHistoryThatCannotBeWrittenCostsOneErrorARunAndTheRunGoesOn)
{
    TempDir dir;
    dir.write("logs/history.db", std::string(4096, 'x'));
    // Neither this nor install may throw over the unreadable file; the trouble is reported through
    // the log when a run is recorded.
    RunRecorder recorder(dir.file("logs/history.db"), "u-1", "甲", "PB");
    recorder.install();
    tavrin::test::LogCapture logs;
    for (int run = 0; run < 2; ++run) {
        recorder.run_started();
        write_file_atomic(dir.file("out.csv"), "a\r\n1\r\n");
        recorder.run_ended(false);
    }
    recorder.uninstall();
    // Two runs give two messages, one for each, even though each run also writes a file and ends.
    // The last words are SQLite's own.
    EXPECT_EQ(logs.count("运行记录无法打开：" + dir.file("logs/history.db") + "：file is not a database"), 2u);
    EXPECT_EQ(tavrin::test::read_all(dir.path() / "out.csv"), "a\r\n1\r\n");
}

TEST(RunRecorder, AWorkerKilledDuringARunShowsAsInterrupted)
{
    TempDir dir;
    const std::string file = dir.file("logs/history.db");
    auto task = std::make_shared<Task>();
    task->name = "被终止的任务";
    // The arguments follow the order the stub expects, first the uuid and then the history. The
    // history is named again for the supervisor, which has to close the run because a killed
    // worker cannot.
    WorkerSupervisor workers({run_stub, {task->uuid, file}, {}, {}, file});
    workers.start(*task);
    ASSERT_EQ(workers.wait_started(task->uuid), WorkerState::Running);
    std::vector<RunEntry> runs;
    // The run is looked for every 20 ms for up to 20 seconds, as the stub writes it from another
    // process.
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         runs.empty() && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
        // Opening a history creates the file, so the test leaves it alone until the stub has made
        // it.
        if (fs::exists(file)) runs = RunHistory(file).runs();
    }
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].outcome, outcome_running);
    // The run was read as running just before, so the new outcome and the end time come from this
    // stop.
    workers.stop(task->uuid);  // the process is killed in the middle of its run
    runs = RunHistory(file).runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].outcome, outcome_interrupted);
    EXPECT_TRUE(runs[0].ended);
}

TEST(RunHistory, AStartClosesTheRunsAPreviousStartLeftOpen)
{
    TempDir dir(true);
    {
        // Closed at the end of the block without ending its run, as a program that stopped halfway
        // would leave it.
        RunHistory h(app_file(history_file));
        // started now, well inside the retention
        h.begin_run("u-1", "甲", "PB", 1, platform::local_time_text("%Y-%m-%d %H:%M:%S"));
    }
    // Takes no pid: at a start every open run belongs to an earlier process. It also drops old
    // runs, so a fixed past date above would in time lose the very run being checked.
    tidy_run_history();
    const auto runs = RunHistory(app_file(history_file)).runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].outcome, outcome_interrupted);
}

TEST(RunHistory, TheVersionMovesOnlyWhenAnotherConnectionWrites)
{
    TempDir dir;
    // Two connections to one file: the reader's number has to react to what the writer does.
    RunHistory reader(dir.file("history.db"));
    RunHistory writer(dir.file("history.db"));
    const auto before = reader.version();
    EXPECT_EQ(reader.version(), before);
    writer.begin_run("u-1", "甲", "PB", 1, "2026-01-02 09:00:00");
    const auto after = reader.version();
    // Only a difference is asked for, not a larger number, so callers should compare for equality.
    EXPECT_NE(after, before);
    // Asking again does not move the number, so a caller can poll it and reload only after a
    // change.
    EXPECT_EQ(reader.version(), after);
}
