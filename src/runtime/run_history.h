#pragma once
// The run history: every run of every task, in both run modes, with its outcome, the files it
// wrote and its ERROR and WARNING lines. One SQLite file (logs/history.db) in WAL mode, written
// by the task workers as their runs start and end and read by the window and `--history`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/exception.h"

struct sqlite3;

namespace tavrin {

inline constexpr const char* history_file = "logs/history.db";
// [SYS] HISTORY_DAYS: how many days of runs are kept.
inline constexpr int default_history_days = 90;

// The history cannot be opened, read or written.
class HistoryError : public Error {
public:
    using Error::Error;
};

// The outcomes of a run. An open run (no end yet) reads as running.
inline constexpr const char* outcome_ok = "ok";
inline constexpr const char* outcome_warning = "warning";
inline constexpr const char* outcome_error = "error";
inline constexpr const char* outcome_interrupted = "interrupted";
inline constexpr const char* outcome_running = "running";

struct RunFile {
    std::string path;
    std::int64_t bytes = 0;
    std::optional<std::int64_t> rows;  // a CSV output's records without its header
    std::string sha256;
};

struct RunLine {
    std::string level;  // "ERROR" or "WARNING"
    std::string text;
};

struct RunEntry {
    std::int64_t id = 0;
    std::string uuid;
    std::string task;
    std::string kind;
    long pid = 0;
    std::string started;  // "YYYY-MM-DD HH:MM:SS", local time
    std::optional<std::string> ended;
    std::string outcome;
    std::vector<RunFile> files;
    std::vector<RunLine> lines;
};

class RunHistory {
public:
    // Opens (and, when needed, creates) the file and its folder. HistoryError when that fails.
    explicit RunHistory(const std::string& file);
    ~RunHistory();
    RunHistory(const RunHistory&) = delete;
    RunHistory& operator=(const RunHistory&) = delete;

    // Opens a run; an earlier run of the task that has no end is closed as interrupted.
    std::int64_t begin_run(const std::string& uuid, const std::string& task, const std::string& kind, long pid,
                           const std::string& started);
    void end_run(std::int64_t id, const std::string& ended, const std::string& outcome,
                 const std::vector<RunFile>& files, const std::vector<RunLine>& lines);
    // Closes as interrupted the runs without an end: every one, or those of a process.
    void interrupt_open_runs(std::optional<long> pid = std::nullopt);
    // Removes the runs started before `cutoff` (same form as `started`).
    void prune_before(const std::string& cutoff);
    // Runs oldest first: all, or those of the task with this name or uuid; at most the last
    // `limit` when given.
    std::vector<RunEntry> runs(const std::string& task = {}, std::optional<int> limit = std::nullopt) const;
    // The last run of each task, by uuid.
    std::vector<RunEntry> last_runs() const;
    // A number that changes whenever another connection has committed a change since this one
    // last looked (SQLite's data_version): a reader polls it instead of the runs.
    std::int64_t version() const;
    // The runs after the run `id`, oldest first.
    std::vector<RunEntry> runs_after(std::int64_t id) const;

private:
    void exec(const char* sql) const;
    std::vector<RunEntry> query(const std::string& where, const std::vector<std::string>& args,
                                std::optional<int> limit) const;

    std::string file_;
    sqlite3* db_ = nullptr;
};

// The [SYS] HISTORY_DAYS setting of config/SYS.INI; the default when it is missing or not a
// positive number.
int history_days();
// The cut-off of the retention as of now: the local time `days` days ago.
std::string history_cutoff(int days);
// As either run mode starts: the runs a previous start left open are closed as interrupted,
// and runs older than the retention are removed. A history that cannot be opened costs an
// ERROR line.
void tidy_run_history();

}  // namespace tavrin
