/*
 * Saves task lists to task.xml, loads them back and checks what is left on disk and in the log,
 * mostly after an interrupted or failed save. A save may leave three helpers beside the file: the
 * backup task.xml~, and the half-written task.xml.part and task.xml~.part. A load clears them
 * away, asking its callback whether a whole backup should replace the file. Save and load take no
 * path but work in the test's TempDir, so each test creates that first. One test runs a separate
 * saver program and kills it at varying moments.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "collectors/pb/condition_pb.h"
#include "collectors/pb/filter_pb.h"
#include "collectors/pb/pb_kind.h"
#include "model/task_file.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

using namespace tavrin;
using tavrin::test::LogCapture;
using tavrin::test::read_all;
using tavrin::test::TempDir;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Gives the task a filter and a timer_param because tests reach through both pointers. The uuid
// and the interval stay as Task and TimerParam set them, and later checks use both.
TaskPtr make_task(const std::string& name)
{
    auto t = std::make_shared<Task>();
    t->name = name;
    t->filter = std::make_shared<Filter>();
    t->filter->name = name;
    t->timer_param = std::make_shared<TimerParam>();
    return t;
}

std::vector<std::string> names(const std::vector<TaskPtr>& tasks)
{
    std::vector<std::string> out;
    for (const auto& t : tasks) out.push_back(t->name);
    return out;
}

}  // namespace

TEST(TaskXml, ARowItsSetterRefusesIsNamedByTaskAndRowWhenLoaded)
{
    TempDir dir(true);
    auto task = make_task("恒生成交");
    task->type = TaskTypePB;
    task->filter = std::make_shared<FilterPB>();
    task->filter->name = task->name;
    auto good = std::make_shared<ConditionPB>();
    for (auto [field, value] : {std::pair{"field_filter", "ZJZH:1"},
                                {"input_file", "CJ"},
                                {"input_path", "in"},
                                {"output_file", "deal.csv"},
                                {"output_path", "out"}})
        good->set(field, Value(std::string(value)));
    // Only the second row lacks field_filter, so the log must name row 2: rows are counted from 1
    // in messages.
    task->filter->filter_conditions = {good, std::make_shared<ConditionPB>()};  // the second left empty
    dir.write("task.xml", SerializeXML::dump({task}));
    LogCapture logs;
    std::vector<TaskPtr> loaded;
    // A refused row does not fail the load; it still returns true and the complaint goes to the
    // error log.
    ASSERT_TRUE(load_task_xml(loaded));
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "任务[恒生成交]的第2行：field_filter不能为空！"));
    for (const auto& m : logs.messages(log4cplus::ERROR_LOG_LEVEL))
        EXPECT_EQ(m.find("任务[恒生成交]的第1行"), std::string::npos) << m;  // the whole row holds
}

TEST(TaskXml, SaveAndLoadKeepOrderAndIdentity)
{
    TempDir dir(true);
    std::vector<TaskPtr> tasks = {make_task("甲"), make_task("乙")};
    ASSERT_TRUE(save_task_xml(tasks));
    // The backup lives only while a save is under way; one found later means the save did not
    // finish.
    EXPECT_FALSE(fs::exists(dir.path() / "task.xml~"));
    std::vector<TaskPtr> loaded;
    ASSERT_TRUE(load_task_xml(loaded));
    EXPECT_EQ(names(loaded), (std::vector<std::string>{"甲", "乙"}));
    // A new Task gets its own uuid, so equality here shows that the uuid came from the file and
    // was not made afresh.
    EXPECT_EQ(loaded[1]->uuid, tasks[1]->uuid);
}

TEST(TaskXml, EmptyListIsAZeroByteFileThatLoadsAsNoTasks)
{
    TempDir dir(true);
    ASSERT_TRUE(save_task_xml({}));
    EXPECT_EQ(fs::file_size(dir.path() / "task.xml"), 0u);
    LogCapture logs;
    std::vector<TaskPtr> loaded;
    // False here means that no tasks were read, not that something broke: the save before it
    // succeeded, and the log entry is at info level.
    EXPECT_FALSE(load_task_xml(loaded));
    EXPECT_TRUE(loaded.empty());
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "任务配置文件[task.xml]大小为0，将重新生成该文件。"));
}

TEST(TaskXml, MissingFileIsLoggedAndGivesNoTasks)
{
    TempDir dir(true);
    LogCapture logs;
    std::vector<TaskPtr> loaded;
    EXPECT_FALSE(load_task_xml(loaded));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "未找到任务文件[task.xml]，将重新生成该文件。"));
}

TEST(TaskXml, LeftoverBackupIsRestoredOnlyWhenAsked)
{
    // Both answers start from the same two files. Yes must give the backup's "older", no must keep
    // "newer", and either way the backup is gone afterwards, so the question is not put again at
    // the next start.
    for (bool answer : {true, false}) {
        TempDir dir(true);
        ASSERT_TRUE(save_task_xml({make_task("newer")}));
        // a save cut off after its backup copy leaves task.xml~ beside the file
        dir.write("task.xml~", SerializeXML::dump({make_task("older")}));

        int asked = 0;
        std::vector<TaskPtr> loaded;
        ASSERT_TRUE(load_task_xml(loaded, [&] {
            ++asked;
            return answer;
        }));
        EXPECT_EQ(asked, 1);
        EXPECT_FALSE(fs::exists(dir.path() / "task.xml~"));
        EXPECT_EQ(names(loaded), std::vector<std::string>{answer ? "older" : "newer"});
    }
}

TEST(TaskXml, FailedSaveRestoresThePreviousFile)
{
    TempDir dir(true);
    ASSERT_TRUE(save_task_xml({make_task("kept")}));
    std::string before = read_all(dir.path() / "task.xml");
    // a folder in the way of the temporary file makes the write fail
    fs::create_directory(dir.path() / "task.xml.part");
    // The entry inside keeps the folder from being deleted by a plain remove, so it still blocks
    // the write if leftovers are cleared first.
    fs::create_directory(dir.path() / "task.xml.part/x");
    LogCapture logs;
    EXPECT_FALSE(save_task_xml({make_task("lost")}));
    // Compared byte for byte, so a file rebuilt with the same task but other contents would not
    // pass.
    EXPECT_EQ(read_all(dir.path() / "task.xml"), before);
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "保存任务失败！task.xml"));
}

TEST(TaskXml, NotWellFormedFileFailsTheLoad)
{
    TempDir dir(true);
    dir.write("task.xml", "<Root><Task name=\"x\">");
    std::vector<TaskPtr> loaded;
    EXPECT_THROW(load_task_xml(loaded), Error);
    EXPECT_EQ(read_all(dir.path() / "task.xml"), "<Root><Task name=\"x\">");  // left as it is
}

// Half of a saved file has no closing root tag, so it cannot be read as XML. Such a backup must
// not reach the question, and it is kept as task.xml~.bad instead of being deleted.
TEST(TaskXml, ADamagedBackupIsNeverOfferedAndIsMovedAside)
{
    TempDir dir(true);
    ASSERT_TRUE(save_task_xml({make_task("甲"), make_task("乙")}));
    const std::string good = read_all(dir.path() / "task.xml");
    dir.write("task.xml~", good.substr(0, good.size() / 2));  // a copy cut off by a kill
    dir.write("task.xml.part", "<Root>");
    dir.write("task.xml~.part", "<Ro");
    LogCapture logs;
    int asked = 0;
    std::vector<TaskPtr> loaded;
    // The callback counts the call and then answers yes, so if the damaged copy were offered, it
    // would also be accepted and the checks below would fail.
    ASSERT_TRUE(load_task_xml(loaded, [&] { return ++asked, true; }));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(names(loaded), (std::vector<std::string>{"甲", "乙"}));
    EXPECT_EQ(read_all(dir.path() / "task.xml"), good);
    EXPECT_FALSE(fs::exists(dir.path() / "task.xml~"));
    EXPECT_EQ(read_all(dir.path() / "task.xml~.bad"), good.substr(0, good.size() / 2));
    EXPECT_FALSE(fs::exists(dir.path() / "task.xml.part"));
    EXPECT_FALSE(fs::exists(dir.path() / "task.xml~.part"));
    EXPECT_TRUE(
        logs.contains(log4cplus::ERROR_LOG_LEVEL, "任务文件的备份[task.xml~]已损坏，不予恢复，已移至[task.xml~.bad]"));
}

// Each round starts the saver, kills it after a random delay and loads as the next start would.
// The backup and the file hold the same 2000 tasks, so a load must give 2000 whichever of the two
// it ends up using.
TEST(TaskXml, KillsAtManyPointsOfASaveNeverCostTheTaskList)
{
    TempDir dir(true);
    const std::string saver = TAVRIN_TASK_FILE_SAVER;
    // the first save gives the file that every later save rewrites with the same tasks
    auto first = platform::start_process(saver, {"2000"}, "", true, dir.str());
    // Output is gathered across reads because "ready" may arrive in pieces.
    for (std::string out; out.find("ready") == std::string::npos;) out += platform::read_some(first.output_fd);
    // Waits for a moment when the file is in place and no backup stands beside it, which means
    // that the first save is complete.
    while (!fs::exists(dir.path() / "task.xml") || fs::exists(dir.path() / "task.xml~"))
        std::this_thread::sleep_for(1ms);
    platform::terminate_process(first.pid);
    // The process must be gone before the folder is touched, or it could still be writing there.
    platform::wait_process(first.pid);
    platform::close_fd(first.output_fd);
    // The saver may have begun another save between the check above and the kill, so its leftovers
    // are removed to give the rounds a clean start.
    fs::remove(dir.path() / "task.xml~");
    fs::remove(dir.path() / "task.xml.part");
    fs::remove(dir.path() / "task.xml~.part");
    std::vector<TaskPtr> whole;
    ASSERT_TRUE(load_task_xml(whole));
    ASSERT_EQ(whole.size(), 2000u);

    // The fixed seed gives the same series of delays in every run, though where in a save each
    // kill lands still depends on the machine.
    std::mt19937 random(20261215);
    int with_backup = 0;
    for (int round = 0; round < 40; ++round) {
        auto child = platform::start_process(saver, {"2000"}, "", true, dir.str());
        for (std::string out; out.find("ready") == std::string::npos;) out += platform::read_some(child.output_fd);
        // Delays run from 0 to 59999 microseconds, so kills fall within the first 60 ms after
        // "ready".
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
        platform::terminate_process(child.pid);
        platform::wait_process(child.pid);
        platform::close_fd(child.output_fd);
        with_backup += fs::exists(dir.path() / "task.xml~");

        // the next start, answering "Yes" to the restore question
        std::vector<TaskPtr> loaded;
        // The inner check catches a load that returns false, the outer one a load that throws on a
        // half-written file.
        ASSERT_NO_THROW(ASSERT_TRUE(load_task_xml(loaded, [] { return true; }))) << "round " << round;
        EXPECT_EQ(loaded.size(), 2000u) << "round " << round;
        EXPECT_FALSE(fs::exists(dir.path() / "task.xml.part"));
        EXPECT_FALSE(fs::exists(dir.path() / "task.xml~.part"));
        EXPECT_FALSE(fs::exists(dir.path() / "task.xml~"));
    }
    // Recorded in the test report and not checked, since how many kills leave a backup depends on
    // timing.
    RecordProperty("kills_with_backup", with_backup);
}

TEST(TaskXml, ValuesComeBackAsTheOperatorWroteThem)
{
    TempDir dir(true);
    auto task = make_task("名称\t带制表符");
    // XML parsers turn raw tabs and line ends in an attribute into spaces, and a raw \r\n into a
    // single \n, so these values test that the writer escapes them.
    task->filter->name = "第一行\n第二行\r第三行\r\n";
    ASSERT_TRUE(save_task_xml({task}));
    std::vector<TaskPtr> loaded;
    ASSERT_TRUE(load_task_xml(loaded));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->name, "名称\t带制表符");
    EXPECT_EQ(loaded[0]->filter->name, "第一行\n第二行\r第三行\r\n");

    // a number field holding text keeps the text through a load and a save; the schedule
    // sees the field's value
    std::string xml = read_all(dir.path() / "task.xml");
    // make_task leaves the interval alone, so this text is in the file only while TimerParam
    // starts at 0.
    const std::string interval = "interval=\"0\"";
    ASSERT_NE(xml.find(interval), std::string::npos);
    xml.replace(xml.find(interval), interval.size(), "interval=\"abc\"");
    dir.write("task.xml", xml);
    // Emptied so that loaded[0] below can only come from the second load.
    loaded.clear();
    ASSERT_TRUE(load_task_xml(loaded));
    EXPECT_EQ(loaded[0]->timer_param->interval, 0);
    ASSERT_TRUE(save_task_xml(loaded));
    // The whole file must match, so "abc" went back out as it was although the field's value reads
    // as 0.
    EXPECT_EQ(read_all(dir.path() / "task.xml"), xml);
    loaded[0]->timer_param->interval = 5;  // changed: the number is written
    ASSERT_TRUE(save_task_xml(loaded));
    EXPECT_NE(read_all(dir.path() / "task.xml").find("interval=\"5\""), std::string::npos);
}
