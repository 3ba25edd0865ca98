/*
 * Follows a task's runs and writes them to the history. While installed it hears three sources:
 * log records through an appender, written files through a listener, and run starts and ends as
 * the observer. run_started stores the open run and keeps its id; line and file_written then only
 * collect in memory under mutex_; run_ended digests the files and stores everything in one call.
 * Failures of the history are logged instead of reaching the task.
 */
#include "runtime/run_recorder.h"

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include "model/crypt.h"
#include "platform/local_time.h"
#include "platform/process.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"
#include "util/written_files.h"

namespace tavrin {

namespace {

std::string now_text() { return platform::local_time_text("%Y-%m-%d %H:%M:%S"); }

// Hands each WARNING and ERROR record to the recorder.
class RunLineAppender : public log4cplus::Appender {
public:
    explicit RunLineAppender(RunRecorder& recorder) : recorder_(recorder) { setName(LOG4CPLUS_TEXT("run_history")); }
    // log4cplus needs this call in the derived destructor, while the derived close() can still be
    // reached.
    ~RunLineAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        const auto level = event.getLogLevel();
        // Levels are compared by rank, so FATAL is recorded as ERROR too.
        if (level >= log4cplus::ERROR_LOG_LEVEL) recorder_.line("ERROR", event.getMessage());
        else if (level >= log4cplus::WARN_LOG_LEVEL) recorder_.line("WARNING", event.getMessage());
    }

private:
    RunRecorder& recorder_;
};

// At most `size` bytes of UTF-8 text, never cutting a character.
std::string utf8_prefix(const std::string& text, size_t size)
{
    // Past this test text[size] exists and is the first byte to be cut. While it is a continuation
    // byte the cut moves back: for "a中" (61 E4 B8 AD) and size 3 it goes from AD over B8 to E4,
    // leaving "a".
    if (text.size() <= size) return text;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    return text.substr(0, size);
}

bool is_csv(const std::string& path)
{
    const std::string ext = path_text(fs_path(path).extension());
    return ext.size() == 4 && (ext == ".csv" || ext == ".CSV" || ext == ".Csv");
}

}  // namespace

RunRecorder::RunRecorder(std::string store_file, std::string uuid, std::string task, std::string kind)
    : history_file_(std::move(store_file)), uuid_(std::move(uuid)), task_(std::move(task)), kind_(std::move(kind))
{}

RunRecorder::~RunRecorder() { uninstall(); }

void RunRecorder::install()
{
    if (installed_) return;
    log4cplus::SharedAppenderPtr appender(new RunLineAppender(*this));
    appender_ = appender.get();
    log4cplus::Logger::getRoot().addAppender(appender);
    set_written_file_listener(
        [this](const std::string& path, std::optional<std::int64_t> rows) { file_written(path, rows); });
    // Last, so that a run announced from here on finds its lines and files already listened to.
    set_run_observer(this);
    installed_ = true;
}

void RunRecorder::uninstall()
{
    if (!installed_) return;
    set_run_observer(nullptr);
    set_written_file_listener({});
    for (auto& a : log4cplus::Logger::getRoot().getAllAppenders())
        if (a.get() == appender_) log4cplus::Logger::getRoot().removeAppender(a);
    appender_ = nullptr;
    installed_ = false;
}

RunHistory& RunRecorder::history()
{
    if (!history_) history_ = std::make_unique<RunHistory>(history_file_);
    return *history_;
}

void RunRecorder::report(const std::exception& e)
{
    history_.reset();
    {
        // The lock ends before the log call below: that record can come back through the appender
        // to line(), which takes the same mutex.
        std::lock_guard lock(mutex_);
        if (reported_) return;
        reported_ = true;
    }
    // a task runs on whatever becomes of its record
    TLOG_ERROR(e.what());
}

void RunRecorder::run_started()
{
    {
        std::lock_guard lock(mutex_);
        in_run_ = true;
        reported_ = false;
        warned_ = erred_ = false;
        // Cleared so that, if begin_run fails, run_ended does not write to the previous run.
        id_.reset();
        files_.clear();
        lines_.clear();
    }
    try {
        // Called without the lock, so threads that log do not wait while the database is busy.
        const std::int64_t id = history().begin_run(uuid_, task_, kind_, platform::current_pid(), now_text());
        std::lock_guard lock(mutex_);
        id_ = id;
    } catch (const std::exception& e) {
        report(e);
    }
}

void RunRecorder::line(const std::string& level, const std::string& text)
{
    std::lock_guard lock(mutex_);
    if (!in_run_) return;
    (level == "ERROR" ? erred_ : warned_) = true;
    // The flag is set even when the line is not kept: an error after 200 warnings still makes the
    // outcome error.
    if (lines_.size() < run_lines_kept) lines_.push_back({level, utf8_prefix(text, run_line_length_kept)});
}

void RunRecorder::file_written(const std::string& path, std::optional<std::int64_t> rows)
{
    std::lock_guard lock(mutex_);
    if (!in_run_) return;
    for (auto& f : files_)
        if (f.first == path) {
            f.second = rows;  // written again: what counts is what it holds at the end
            return;
        }
    files_.emplace_back(path, rows);
}

void RunRecorder::run_ended(bool failed)
{
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> written;
    std::optional<std::int64_t> id;
    {
        // in_run_ stays true while the files are read, so a warning about a missing one can itself
        // join the run's lines and turn ok into warning.
        std::lock_guard lock(mutex_);
        written = files_;
        id = id_;
    }
    std::vector<RunFile> files;
    for (const auto& [path, rows] : written) {
        RunFile f{path, 0, rows, {}};
        try {
            const FileDigest d = digest_file(path, !rows && is_csv(path));
            f.bytes = d.bytes;
            f.sha256 = d.sha256;
            if (!f.rows) f.rows = d.csv_rows;
        } catch (const std::exception& e) {
            // gone or replaced since (archived by a later step, say): on record as not found
            TLOG_WARN(format("运行记录无法读取输出文件：{}", e.what()));
        }
        files.push_back(std::move(f));
    }
    std::vector<RunLine> lines;
    std::string outcome;
    {
        std::lock_guard lock(mutex_);
        in_run_ = false;
        lines = std::move(lines_);
        lines_.clear();
        outcome = failed || erred_ ? outcome_error : warned_ ? outcome_warning : outcome_ok;
    }
    if (!id) return;  // its start could not be recorded: reported then
    try {
        history().end_run(*id, now_text(), outcome, files, lines);
    } catch (const std::exception& e) {
        report(e);
    }
}

}  // namespace tavrin
