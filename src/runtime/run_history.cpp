/*
 * Stores runs in SQLite through two helpers: Statement prepares, binds and steps one SQL text, and
 * WriteTransaction groups writes that must land together. A run's row is written in two stages:
 * begin_run inserts it without an end, and end_run fills in the end and outcome and adds the file
 * and line rows. A NULL end marks a run as open, and begin_run and interrupt_open_runs look for it
 * to close runs left behind. Reads of runs meet in query, which puts the three tables together in
 * memory.
 */
#include "runtime/run_history.h"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>

#include "platform/local_time.h"
#include "util/constants.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/settings_ini.h"
#include "util/text.h"

namespace tavrin {

namespace {

// How long a writer waits for another process's write to end before it gives up.
constexpr int busy_timeout_ms = 10000;

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail();
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, const std::string& text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may go away before the
        // statement runs.
        if (sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            fail();
        return *this;
    }
    Statement& bind(int i, std::int64_t value)
    {
        if (sqlite3_bind_int64(stmt_, i, value) != SQLITE_OK) fail();
        return *this;
    }
    Statement& bind(int i, std::optional<std::int64_t> value)
    {
        if (!value) {
            if (sqlite3_bind_null(stmt_, i) != SQLITE_OK) fail();
            return *this;
        }
        return bind(i, *value);
    }
    // True while there is a row.
    bool step()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) fail();
        return false;
    }
    void run()
    {
        while (step()) {}
        // A stepped statement refuses new bindings until it is reset; end_run relies on this to
        // reuse one statement for all files or lines.
        sqlite3_reset(stmt_);
    }
    std::string text(int column) const
    {
        // The text is fetched before its byte count, since the count belongs to the UTF-8 form
        // this call produces. NULL becomes an empty string.
        const auto* p = sqlite3_column_text(stmt_, column);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
    }
    bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    [[noreturn]] void fail() const { throw HistoryError(format("运行记录读写失败：{}", sqlite3_errmsg(db_))); }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// A write transaction that takes the write lock at once, so that two writers never both wait
// to turn a read into a write.
class WriteTransaction {
public:
    explicit WriteTransaction(sqlite3* db) : db_(db) { exec("BEGIN IMMEDIATE"); }
    ~WriteTransaction()
    {
        // Reached without a successful COMMIT, such as when a bind or step throws, so that none of
        // the writes stay.
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        exec("COMMIT");
        done_ = true;
    }

private:
    void exec(const char* sql)
    {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw HistoryError(format("运行记录读写失败：{}", sqlite3_errmsg(db_)));
    }
    sqlite3* db_;
    bool done_ = false;
};

// Each statement skips what already exists, so the text runs at every open. The cascades work only
// on a connection with foreign_keys on.
const char* const schema =
    "CREATE TABLE IF NOT EXISTS runs(id INTEGER PRIMARY KEY, uuid TEXT NOT NULL, task TEXT NOT NULL,"
    " kind TEXT NOT NULL, pid INTEGER NOT NULL, started TEXT NOT NULL, ended TEXT, outcome TEXT);"
    "CREATE INDEX IF NOT EXISTS runs_by_task ON runs(uuid, id);"
    "CREATE INDEX IF NOT EXISTS runs_open ON runs(ended) WHERE ended IS NULL;"
    "CREATE INDEX IF NOT EXISTS runs_by_start ON runs(started);"
    "CREATE TABLE IF NOT EXISTS files(run INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,"
    " seq INTEGER NOT NULL, path TEXT NOT NULL, bytes INTEGER NOT NULL, rows INTEGER, sha256 TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS files_by_run ON files(run);"
    "CREATE TABLE IF NOT EXISTS lines(run INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,"
    " seq INTEGER NOT NULL, level TEXT NOT NULL, text TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS lines_by_run ON lines(run);";

std::string now_text() { return platform::local_time_text("%Y-%m-%d %H:%M:%S"); }

}  // namespace

RunHistory::RunHistory(const std::string& file) : file_(file)
{
    std::error_code ec;
    std::filesystem::create_directories(fs_path(file).parent_path(), ec);
    // NOMUTEX leaves out SQLite's own lock on the connection: one RunHistory must not be used by
    // two threads at once.
    const int rc =
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite may hand back a connection even when the open fails; its message is read before
        // the close frees it.
        const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw HistoryError(format("运行记录无法打开：{}：{}", file, why));
    }
    sqlite3_busy_timeout(db_, busy_timeout_ms);
    try {
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec("PRAGMA foreign_keys=ON");
        exec(schema);
    } catch (const HistoryError&) {
        const std::string why = sqlite3_errmsg(db_);
        // A throwing constructor does not reach the destructor, so the connection is closed here.
        sqlite3_close(db_);
        db_ = nullptr;
        throw HistoryError(format("运行记录无法打开：{}：{}", file, why));
    }
}

RunHistory::~RunHistory() { sqlite3_close(db_); }

void RunHistory::exec(const char* sql) const
{
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return;
    const std::string why = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw HistoryError(format("运行记录读写失败：{}", why));
}

// Both writes share a transaction, so a reader does not see two open runs of a task. A leftover
// run ends at the new run's start: if the next run starts at 10:00:00, that becomes its end,
// whenever it really stopped.
std::int64_t RunHistory::begin_run(const std::string& uuid, const std::string& task, const std::string& kind, long pid,
                                   const std::string& started)
{
    WriteTransaction t(db_);
    Statement(db_, "UPDATE runs SET ended = ?1, outcome = 'interrupted' WHERE uuid = ?2 AND ended IS NULL")
        .bind(1, started)
        .bind(2, uuid)
        .run();
    Statement(db_, "INSERT INTO runs(uuid, task, kind, pid, started) VALUES(?1, ?2, ?3, ?4, ?5)")
        .bind(1, uuid)
        .bind(2, task)
        .bind(3, kind)
        .bind(4, std::int64_t(pid))
        .bind(5, started)
        .run();
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    t.commit();
    return id;
}

// The end, files and lines are stored together or not at all. If the run's row has been removed
// meanwhile, the UPDATE matches nothing and the first file or line insert fails on its foreign
// key. An earlier interrupted mark is overwritten.
void RunHistory::end_run(std::int64_t id, const std::string& ended, const std::string& outcome,
                         const std::vector<RunFile>& files, const std::vector<RunLine>& lines)
{
    WriteTransaction t(db_);
    Statement(db_, "UPDATE runs SET ended = ?1, outcome = ?2 WHERE id = ?3")
        .bind(1, ended)
        .bind(2, outcome)
        .bind(3, id)
        .run();
    Statement add_file(db_, "INSERT INTO files(run, seq, path, bytes, rows, sha256) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    std::int64_t seq = 0;
    for (const auto& f : files)
        add_file.bind(1, id).bind(2, seq++).bind(3, f.path).bind(4, f.bytes).bind(5, f.rows).bind(6, f.sha256).run();
    Statement add_line(db_, "INSERT INTO lines(run, seq, level, text) VALUES(?1, ?2, ?3, ?4)");
    seq = 0;
    for (const auto& l : lines) add_line.bind(1, id).bind(2, seq++).bind(3, l.level).bind(4, l.text).run();
    t.commit();
}

void RunHistory::interrupt_open_runs(std::optional<long> pid)
{
    // Only the text with a pid has a ?2, so the second bind must follow the same test.
    Statement s(db_, pid ? "UPDATE runs SET ended = ?1, outcome = 'interrupted' WHERE ended IS NULL AND pid = ?2"
                         : "UPDATE runs SET ended = ?1, outcome = 'interrupted' WHERE ended IS NULL");
    s.bind(1, now_text());
    if (pid) s.bind(2, std::int64_t(*pid));
    s.run();
}

void RunHistory::prune_before(const std::string& cutoff)
{
    // The fixed-width form with the year first makes text order time order. A run started exactly
    // at the cutoff stays, while an open run older than it goes too.
    Statement(db_, "DELETE FROM runs WHERE started < ?1").bind(1, cutoff).run();
}

std::vector<RunEntry> RunHistory::runs(const std::string& task, std::optional<int> limit) const
{
    if (task.empty()) return query("", {}, limit);
    return query("WHERE task = ?1 OR uuid = ?1", {task}, limit);
}

std::vector<RunEntry> RunHistory::last_runs() const
{
    // The largest id per uuid is the latest run; a renamed task still counts as one.
    return query("WHERE id IN (SELECT MAX(id) FROM runs GROUP BY uuid)", {}, std::nullopt);
}

std::int64_t RunHistory::version() const
{
    Statement s(db_, "PRAGMA data_version");
    return s.step() ? s.integer(0) : 0;
}

// A run already seen that ends later keeps its id and is not returned again.
std::vector<RunEntry> RunHistory::runs_after(std::int64_t id) const
{
    return query("WHERE id > " + std::to_string(id), {}, std::nullopt);
}

// where is spliced into the SQL, so it holds only fixed text or the store's own integers; outside
// values go through args. Newest-first order lets LIMIT keep the latest runs, and the reversal
// restores oldest first: of runs 1 to 5 with limit 2, the SELECT gives 5, 4 and out ends as 4, 5.
std::vector<RunEntry> RunHistory::query(const std::string& where, const std::vector<std::string>& args,
                                        std::optional<int> limit) const
{
    // the last `limit` runs, given oldest first
    std::string sql =
        "SELECT id, uuid, task, kind, pid, started, ended, outcome FROM runs " + where + " ORDER BY id DESC";
    if (limit) sql += " LIMIT " + std::to_string(*limit);
    Statement s(db_, sql.c_str());
    for (size_t i = 0; i < args.size(); ++i) s.bind(static_cast<int>(i + 1), args[i]);
    std::vector<RunEntry> out;
    std::map<std::int64_t, size_t> index;
    while (s.step()) {
        RunEntry e;
        e.id = s.integer(0);
        e.uuid = s.text(1);
        e.task = s.text(2);
        e.kind = s.text(3);
        e.pid = static_cast<long>(s.integer(4));
        e.started = s.text(5);
        if (!s.is_null(6)) e.ended = s.text(6);
        e.outcome = s.is_null(7) ? outcome_running : s.text(7);
        out.push_back(std::move(e));
    }
    std::reverse(out.begin(), out.end());
    // Positions are valid only after the reversal: in that example run 4 maps to 0 and run 5 to 1.
    for (size_t i = 0; i < out.size(); ++i) index[out[i].id] = i;
    if (out.empty()) return out;
    // the ids are the store's own integers
    std::string ids;
    for (const auto& e : out) ids += (ids.empty() ? "" : ",") + std::to_string(e.id);
    Statement files(
        db_, ("SELECT run, path, bytes, rows, sha256 FROM files WHERE run IN (" + ids + ") ORDER BY run, seq").c_str());
    while (files.step()) {
        auto it = index.find(files.integer(0));
        if (it == index.end()) continue;
        RunFile f{files.text(1), files.integer(2), std::nullopt, files.text(4)};
        if (!files.is_null(3)) f.rows = files.integer(3);
        out[it->second].files.push_back(std::move(f));
    }
    Statement lines(db_, ("SELECT run, level, text FROM lines WHERE run IN (" + ids + ") ORDER BY run, seq").c_str());
    while (lines.step()) {
        auto it = index.find(lines.integer(0));
        if (it != index.end()) out[it->second].lines.push_back({lines.text(1), lines.text(2)});
    }
    return out;
}

int history_days() { return sys_positive_setting("HISTORY_DAYS", default_history_days, 100000); }

std::string history_cutoff(int days)
{
    // Widened before multiplying, since 100000 days are 8,640,000,000 seconds, beyond a 32-bit
    // int. A day counts as 24 hours, so a clock change in between moves the local time by its
    // shift.
    const std::time_t then = std::time(nullptr) - std::time_t(days) * 24 * 3600;
    const std::tm tm = platform::local_time(then);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

void tidy_run_history()
{
    try {
        RunHistory history(app_file(history_file));
        // Without a pid this closes every open run, even one whose process is still alive.
        history.interrupt_open_runs();
        history.prune_before(history_cutoff(history_days()));
    } catch (const std::exception& e) {
        TLOG_ERROR(e.what());
    }
}

}  // namespace tavrin
