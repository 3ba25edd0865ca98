#pragma once
// Puts the runs of the task a worker process runs on record in the run history: each run's
// start and end, its outcome, the outputs it committed and its ERROR and WARNING lines.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/task_timer.h"
#include "runtime/run_history.h"

namespace tavrin {

// What one run keeps of its lines: enough to read why it failed, bounded whatever it logs.
inline constexpr size_t run_lines_kept = 200;
inline constexpr size_t run_line_length_kept = 4000;

class RunRecorder : public RunObserver {
public:
    RunRecorder(std::string store_file, std::string uuid, std::string task, std::string kind);
    // Stops listening when still installed.
    ~RunRecorder() override;
    RunRecorder(const RunRecorder&) = delete;
    RunRecorder& operator=(const RunRecorder&) = delete;

    // Listens to the process's runs, committed outputs and log records (at the root logger,
    // which must be configured by then).
    void install();
    void uninstall();

    void run_started() override;
    void run_ended(bool failed) override;
    void line(const std::string& level, const std::string& text);
    void file_written(const std::string& path, std::optional<std::int64_t> rows);

private:
    // The history, opened on first use and again after a failure.
    RunHistory& history();
    // Logs a failure of the history, once a run.
    void report(const std::exception& e);

    std::string history_file_;
    std::string uuid_, task_, kind_;
    std::unique_ptr<RunHistory> history_;
    std::mutex mutex_;  // the run's state below: records and files come from any thread
    bool in_run_ = false;
    bool reported_ = false;
    std::optional<std::int64_t> id_;
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> files_;
    std::vector<RunLine> lines_;
    bool warned_ = false, erred_ = false;
    bool installed_ = false;
    void* appender_ = nullptr;  // the root logger's appender while installed
};

}  // namespace tavrin
