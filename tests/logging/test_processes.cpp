// The two queues with real processes: the logging process, workers and the drain.
#include <gtest/gtest.h>

#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "logging/handlers.h"
#include "logging/log_conf.h"
#include "logging/log_queue.h"
#include "logging/logger_process.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/log.h"

using namespace tavrin;
using namespace std::chrono_literals;
using tavrin::test::read_all;
using tavrin::test::TempDir;

namespace fs = std::filesystem;

namespace {

// Runs the real logging process and real workers as child processes and checks what comes through
// the two record queues, one for the log file and one for the window. For the file queue, a
// session provides the endpoints and starts the logging process, producers send numbered records,
// and the test reads the file written. For the window queue, the session's drain passes the
// records on to loggers inside the test. A worker's exit does not mean its records have arrived,
// so the tests wait for the output before they call close_log(). The last two tests create
// endpoints directly, to see a worker whose consumer is absent or leaves.
const std::string tavrin_exe = std::string(TAVRIN_TEST_BIN_DIR) + "/Tavrin";
const std::string producer_exe = std::string(TAVRIN_TEST_BIN_DIR) + "/log_producer";

// The logging process writes one line per record: uuid|task_name|message.
const char* const file_conf =
    "log4cplus.logger.process=DEBUG, f\nlog4cplus.additivity.process=false\n"
    "log4cplus.appender.f=log4cplus::FileAppender\nlog4cplus.appender.f.File=out.log\n"
    "log4cplus.appender.f.ImmediateFlush=true\nlog4cplus.appender.f.layout=log4cplus::PatternLayout\n"
    "log4cplus.appender.f.layout.ConversionPattern=%X{uuid}|%X{task_name}|%m%n\n";
// A worker's root logger feeds both queues; the main process below feeds the file queue alone.
const char* const task_conf =
    "log4cplus.rootLogger=DEBUG, fq, wq\nlog4cplus.appender.fq=MPHandler\nlog4cplus.appender.wq=MPHandlerWindow\n";
const char* const main_conf = "log4cplus.rootLogger=DEBUG, fq\nlog4cplus.appender.fq=MPHandler\n";

// A final newline adds no empty line: "a\nb\n" gives two entries, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Waits until the file holds at least `count` lines.
std::vector<std::string> wait_for_lines(const fs::path& file, size_t count, std::chrono::seconds limit = 30s)
{
    // The steady clock keeps the limit right even if the system time is changed.
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> lines;
    while (std::chrono::steady_clock::now() < deadline) {
        lines = lines_of(read_all(file));
        if (lines.size() >= count) break;
        std::this_thread::sleep_for(20ms);
    }
    // After the limit this returns whatever is there, and it may also return more than asked for,
    // so callers check the size themselves.
    return lines;
}

long start_producer(const std::string& file_log, const std::string& window_log, const std::string& uuid,
                    const std::string& name, long count)
{
    // The producer insists on five arguments, so an unused endpoint travels as "-". It opens its
    // configuration by a relative path and therefore has to start in the installation's root. The
    // caller must wait for the returned pid.
    return platform::start_process(producer_exe,
                                   {file_log.empty() ? "-" : file_log, window_log.empty() ? "-" : window_log, uuid,
                                    name, std::to_string(count)},
                                   "", false, tavrin::path_text(tavrin::app_root()))
        .pid;
}

class LoggingProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No logging_file.conf is written here; a test that wants a log file adds it before
        // starting the logging process.
        dir_.write("config/logging_task.conf", task_conf);
        dir_.write("main.conf", main_conf);
    }
    void TearDown() override { log4cplus::Logger::getDefaultHierarchy().resetConfiguration(); }

    TempDir dir_{true};
};

}  // namespace

TEST_F(LoggingProcesses, EveryRecordArrivesOnceInOrderWithItsIdentity)
{
    dir_.write("config/logging_file.conf", file_conf);
    LogSession session;
    // Masked to the permission bits, the directory must allow its owner everything and group and
    // others nothing.
    EXPECT_EQ(fs::status(session.endpoints().runtime_dir).permissions() & fs::perms::all, fs::perms::owner_all);
    load_log_conf(dir_.file("main.conf"));
    // The configuration creates the handler first, then this connects it to the queue, the same
    // order as in a worker.
    init_logger_process(session.endpoints().file_log);
    session.start_logger_process(tavrin_exe);

    constexpr int workers = 4;
    constexpr long per_worker = 2000;
    std::vector<long> pids;
    for (int w = 0; w < workers; ++w)
        pids.push_back(start_producer(session.endpoints().file_log, "", "uuid-" + std::to_string(w),
                                      "任务" + std::to_string(w), per_worker));
    TLOG_INFO("main record");
    for (long pid : pids) EXPECT_EQ(platform::wait_process(pid), 0);

    // 4 producers with 2000 records each and one record of the main process make 8001 lines.
    auto lines = wait_for_lines(dir_.path() / "out.log", workers * per_worker + 1);
    // An exact count, so a lost record and a doubled one both fail.
    ASSERT_EQ(lines.size(), static_cast<size_t>(workers * per_worker + 1));
    std::map<std::string, long> next;  // per producer: the number expected next
    int main_records = 0;
    for (const auto& line : lines) {
        // The main process has no task, so uuid and name are empty and the line starts with both
        // separators.
        if (line == "||main record") {
            ++main_records;
            continue;
        }
        auto first = line.find('|');
        auto second = line.find('|', first + 1);
        ASSERT_NE(second, std::string::npos) << line;
        std::string uuid = line.substr(0, first);
        std::string name = line.substr(first + 1, second - first - 1);
        // substr(5) cuts off "uuid-", so uuid-2 must come with 任务2: the identity belongs to the
        // right worker.
        EXPECT_EQ("任务" + uuid.substr(5), name);
        // Each producer's counter starts at 0 and rises by one per line, so a missing, repeated or
        // swapped record shows here. Lines of different producers may mix freely.
        EXPECT_EQ(line.substr(second + 1), "record " + std::to_string(next[uuid]++)) << line;
    }
    EXPECT_EQ(main_records, 1);
    EXPECT_EQ(next.size(), static_cast<size_t>(workers));
    for (const auto& [uuid, n] : next) EXPECT_EQ(n, per_worker) << uuid;

    session.close_log();
    EXPECT_FALSE(session.logger_process_running());
}

TEST_F(LoggingProcesses, WithoutFileConfigurationTheLoggingProcessRunsAndWritesNothing)
{
    LogSession session;
    session.start_logger_process(tavrin_exe);
    long pid = start_producer(session.endpoints().file_log, "", "u", "n", 100);
    EXPECT_EQ(platform::wait_process(pid), 0);
    // Leaves time for a file to appear, or for the process to end, if it were going to.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(session.logger_process_running());
    session.close_log();
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) files.insert(e.path().filename().string());
    // Names of files and directories alike; they are what SetUp wrote, with neither a log file nor
    // a logs directory added.
    EXPECT_EQ(files, (std::set<std::string>{"config", "logging_task.conf", "main.conf"}));
}

TEST_F(LoggingProcesses, ShippedFileConfigurationWritesTheDailyLogUnderLogs)
{
    fs::copy_file(fs::path(TAVRIN_SOURCE_DIR) / "config/logging_file.conf", dir_.path() / "config/logging_file.conf");
    LogSession session;
    session.start_logger_process(tavrin_exe);
    long pid = start_producer(session.endpoints().file_log, "", "u", "每日任务", 3);
    EXPECT_EQ(platform::wait_process(pid), 0);
    fs::path log_file;
    // The file's full name is not known beforehand, so the directory is polled, up to 200 times 20
    // ms or about 4 seconds.
    for (int i = 0; i < 200 && log_file.empty(); ++i) {
        // The directory does not exist until the logging process makes it, and iterating over a
        // missing one throws.
        if (fs::exists(dir_.path() / "logs"))
            for (const auto& e : fs::directory_iterator(dir_.path() / "logs")) log_file = e.path();
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(log_file.empty());
    auto lines = wait_for_lines(log_file, 3);
    session.close_log();
    ASSERT_EQ(lines.size(), 3u);
    // The pattern stops at the colon, so the source line number may change without breaking the
    // test.
    EXPECT_NE(lines[2].find("INFO  [每日任务] tavrin log_producer.cpp:"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find(" - record 2"), std::string::npos) << lines[2];
    EXPECT_EQ(log_file.filename().string().rfind("tavrin.", 0), 0u);
}

TEST_F(LoggingProcesses, DrainStampsTasksFeedsTheWindowLoggerAndStopsAtClose)
{
    // a real worker of a manual task, whose filter call logs its archiving lines
    dir_.write("config/SYS.INI", "[SYS]\nFILE_OUT_DATE_DAY = 30\nFILE_OUT_DATE_DIR = outdated\n");
    LogSession session;
    tavrin::test::LogCapture window_records;  // the root's capture sees what the window logger passes up
    std::mutex m;
    std::vector<std::string> stamped;
    session.start_drain([&](const std::string& uuid) {
        // The callback runs while the test goes on, so the list needs the lock on both sides.
        std::lock_guard lock(m);
        stamped.push_back(uuid);
    });

    std::string task =
        "<Root><Task name=\"窗口任务\" uuid=\"drain-uuid\"><Filter field=\"filter\"/>"
        "<TimerParam field=\"timer_param\" repeated_pattern=\"2\"/></Task></Root>";
    auto child = platform::start_process(
        tavrin_exe, {"--tavrin-worker", "--window-log=" + session.endpoints().window_log}, task, false, dir_.str());
    EXPECT_EQ(platform::wait_process(child.pid), 0);
    // Waits for the later of the two lines, at most 500 times 10 ms or 5 seconds, since the worker
    // may end before the drain has delivered its records.
    for (int i = 0; i < 500 && window_records.count("完成归档过时文件！") == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(window_records.count("开始归档过时文件！"), 1u);
    EXPECT_EQ(window_records.count("完成归档过时文件！"), 1u);
    {
        // Held in a block of its own: the callback takes the same lock, and keeping it through
        // close_log() could leave the drain waiting for it.
        std::lock_guard lock(m);
        ASSERT_FALSE(stamped.empty());
        for (const auto& u : stamped) EXPECT_EQ(u, "drain-uuid");
    }

    session.close_log();  // ends the drain
    EXPECT_EQ(window_records.count("stop log window"), 1u);
}

TEST_F(LoggingProcesses, AWorkerWhoseConsumerIsGoneKeepsWorkingAndDropsSilently)
{
    std::string error;
    LogQueueEndpoints gone = create_log_queue_endpoints();
    // nobody takes records from these endpoints: 100,000 records must not hold the worker up
    auto child = platform::start_process(producer_exe, {gone.file_log, gone.window_log, "u", "n", "100000"}, "", true);
    std::string output;
    // Reads to the end of the output before waiting for the process; a child with a full pipe
    // would otherwise block and never end.
    for (std::string chunk; !(chunk = platform::read_some(child.output_fd)).empty();) output += chunk;
    EXPECT_EQ(platform::wait_process(child.pid), 0);
    EXPECT_EQ(output, "");
    platform::close_fd(child.output_fd);
    remove_log_queue_endpoints(gone);
}

TEST_F(LoggingProcesses, ConsumerStoppedMidwayDoesNotHoldTheWorkerUp)
{
    LogQueueEndpoints endpoints = create_log_queue_endpoints();
    // Held by pointer so that it can be destroyed in the middle of the test.
    auto consumer = std::make_unique<LogQueueConsumer>(endpoints.file_log);
    long pid = start_producer(endpoints.file_log, endpoints.window_log, "u", "n", 100000);
    // Receiving one record proves the worker is connected and logging. With 100,000 to send, it
    // should still be busy when the consumer goes.
    auto first = consumer->receive();
    EXPECT_TRUE(first.record);
    consumer.reset();  // the consumer goes away while the worker is still logging
    EXPECT_EQ(platform::wait_process(pid), 0);
    remove_log_queue_endpoints(endpoints);
}
