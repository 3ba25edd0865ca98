// The run history in the window: the table's outcome columns, the history panel, the log
// search and the alerts, offscreen over a history written here.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QTableView>

#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>

#include <filesystem>

#include "gui/main_window.h"
#include "gui/main_window_controller.h"
#include "gui/run_history_panel.h"
#include "gui/task_table_model.h"
#include "logging/log_conf.h"
#include "logging/logger_process.h"
#include "model/task_file.h"
#include "runtime/run_history.h"
#include "support/temp_dir.h"
#include "util/fs.h"

using namespace tavrin;
using tavrin::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Drives the main window, its controller and the history panel offscreen over an installation
// built in a temporary directory. The fixture writes settings and opens a run history, a test adds
// runs to it, and open() saves the tasks and builds session, window and controller on top. From
// there the tests read the table model and the panel's widgets, and replace the controller's
// callbacks for folders, alerts and the clock to see what it does. Runs added while the window is
// up are brought in by calling refresh_history(). The last test needs no window: it checks
// next_run_time() against fixed times.
const std::string worker_exe = std::string(TAVRIN_TEST_BIN_DIR) + "/Tavrin";

// A task whose worker waits an hour before its one call: no run of its own during a test.
TaskPtr waiting_task(const std::string& name)
{
    auto t = std::make_shared<Task>();
    t->name = name;
    t->filter = std::make_shared<Filter>();
    t->filter->name = name;
    t->timer_param = std::make_shared<TimerParam>();
    // This pattern makes one call, interval minutes after the worker came up; with 60 the next-run
    // column should lie about 3600 seconds ahead.
    t->timer_param->repeated_pattern = RepeatedPatternTimer;
    t->timer_param->interval = 60;
    // Equal start and end times leave the whole day open, so the hour's wait is not shifted by the
    // time of day at which the test runs.
    t->timer_param->start_time = "00:00";
    t->timer_param->end_time = "00:00";
    return t;
}

// The history takes its times as text in this form, to the second.
std::string text_of(const QDateTime& t) { return t.toString("yyyy-MM-dd HH:mm:ss").toStdString(); }

// Setup opens the history but no window, so a test can write runs that are already there at
// start-up. Until open() has run, session, window and control are null, and cell() must not be
// called.
class HistoryWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_.write("config/SYS.INI",
                   "[GUI]\nconsole = False\ntheme = blue\n[MENU]\nPB = 1\n"
                   "[SYS]\nFILE_OUT_DATE_DAY = 0\nFILE_OUT_DATE_DIR = outdated\n");
        fs::create_directories(dir_.path() / "resources/theme/blue");
        // copy_file does not create directories, so the theme's directory has to be made first.
        // The theme copied is the one SYS.INI names.
        fs::copy_file(fs::path(TAVRIN_SOURCE_DIR) / blue_style_sheet, dir_.path() / blue_style_sheet);
        // The log4cplus hierarchy belongs to the whole test process; without a reset here and in
        // TearDown, appenders set up by one test would still be attached in the next.
        log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
        history_ = std::make_unique<RunHistory>(app_file(history_file));
    }
    void TearDown() override
    {
        // TearDown also runs after a test that failed before its controller was built, hence the
        // null check. The workers are real processes and are stopped while the controller still
        // exists.
        if (control) control->worker_control()->stop_all_task();
        // The controller was given raw pointers to the window and the session, so it goes before
        // both.
        control.reset();
        window.reset();
        session.reset();
        log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
    }
    void open(const std::vector<TaskPtr>& tasks)
    {
        // The controller is handed no task list, so the tasks have to be in the file before it is
        // built.
        ASSERT_TRUE(save_task_xml(tasks));
        session = std::make_unique<LogSession>();
        window = std::make_unique<ViewMainWindow>();
        control = std::make_unique<ControlMainWindow>(
            window.get(), session.get(), [] { return false; }, worker_exe);
        // Delivers the events queued while the window was built, before a test reads its widgets.
        QApplication::processEvents();
    }
    // A run of the task that ended `ago_minutes` ago, with its files and lines.
    std::int64_t add_run(const TaskPtr& task, const std::string& outcome, int ago_minutes,
                         const std::vector<RunFile>& files = {}, const std::vector<RunLine>& lines = {})
    {
        // With ago_minutes 30 the run ended 1800 seconds ago and started 1805 seconds ago.
        const QDateTime end = QDateTime::currentDateTime().addSecs(-60 * ago_minutes);
        const auto id = history_->begin_run(task->uuid, task->name, "PB", 1, text_of(end.addSecs(-5)));
        // Beginning and ending are separate calls joined by the id; a test that needs a run still
        // open calls begin_run() itself and leaves this step for later.
        history_->end_run(id, text_of(end), outcome, files, lines);
        return id;
    }
    QString cell(int row, int column, int role = Qt::DisplayRole)
    {
        return control->task_model->data(control->task_model->index(row, column), role).toString();
    }

    // Declared first and so destroyed last, after the members that work with files inside it.
    TempDir dir_{true};
    std::unique_ptr<RunHistory> history_;
    std::unique_ptr<LogSession> session;
    std::unique_ptr<ViewMainWindow> window;
    std::unique_ptr<ControlMainWindow> control;
};

}  // namespace

TEST_F(HistoryWindowTest, TheTableShowsEachTasksLastOutcomeAndThePanelItsRuns)
{
    auto a = waiting_task("甲"), b = waiting_task("乙");
    // Both runs are written before the window opens. The later one, ten minutes old, decides the
    // table's outcome; this earlier success appears in the panel alone.
    add_run(a, outcome_ok, 30, {{dir_.file("out/deal.csv"), 120, 3, std::string(64, 'a')}});
    add_run(a, outcome_error, 10, {}, {{"ERROR", "输入路径不存在：in"}, {"WARNING", "说明"}});
    open({a, b});
    TaskModel& m = *control->task_model;
    EXPECT_EQ(m.headerData(column_last_outcome, Qt::Horizontal).toString(), "最后结果");
    EXPECT_EQ(m.headerData(column_last_run, Qt::Horizontal).toString(), "最后运行");
    EXPECT_EQ(m.headerData(column_next_run, Qt::Horizontal).toString(), "下次运行");
    EXPECT_EQ(cell(0, column_last_outcome), "错误");
    EXPECT_FALSE(m.data(m.index(0, column_last_outcome), Qt::DecorationRole).isNull());
    // The column shows when the run started, not its end five seconds later.
    EXPECT_EQ(cell(0, column_last_run).toStdString(), history_->runs("甲").back().started);
    EXPECT_EQ(cell(1, column_last_outcome), "");  // no run yet
    // the waiting worker's one call, an hour after it came up
    control->workers().wait_started(a->uuid);
    QApplication::processEvents();
    const QDateTime next = QDateTime::fromString(cell(0, column_next_run), "yyyy-MM-dd HH:mm");
    ASSERT_TRUE(next.isValid()) << cell(0, column_next_run).toStdString();
    // The column leaves out the seconds, so the parsed time can be up to 59 seconds early; the
    // tolerance of 120 covers that and the time passed since the worker came up.
    EXPECT_NEAR(QDateTime::currentDateTime().secsTo(next), 3600, 120);

    // selecting the task shows its runs, newest first, with their files and lines
    window->tvTask->setCurrentIndex(m.index(0, 0));
    QTreeWidget* runs = window->historyPanel->treRuns;
    // Fatal on a mismatch, because topLevelItem() returns null for a missing row and the next
    // lines dereference it.
    ASSERT_EQ(runs->topLevelItemCount(), 2);
    EXPECT_EQ(runs->topLevelItem(0)->text(2), "错误");
    ASSERT_EQ(runs->topLevelItem(0)->childCount(), 2);
    EXPECT_EQ(runs->topLevelItem(0)->child(0)->text(3), "输入路径不存在：in");
    EXPECT_EQ(runs->topLevelItem(1)->text(2), "成功");
    QTreeWidgetItem* file = runs->topLevelItem(1)->child(0);
    EXPECT_EQ(file->text(3), "out/deal.csv（120字节，3行）");  // inside the installation: as settings name it
    QString opened;
    // Replaces the real action, so the test sees the folder asked for and no file manager starts.
    control->open_folder = [&](const QString& folder) { opened = folder; };
    // The signal is emitted directly in place of a mouse. For out/deal.csv the folder expected is
    // out, not the file itself.
    emit runs->itemDoubleClicked(file, 3);
    EXPECT_EQ(opened.toStdString(), dir_.file("out"));
    emit runs->itemDoubleClicked(runs->topLevelItem(0)->child(0), 3);  // a line opens nothing
    EXPECT_EQ(opened.toStdString(), dir_.file("out"));

    window->tvTask->setCurrentIndex(m.index(1, 0));
    // The second task has no runs, so the two rows of the first must be cleared while the label
    // still changes to the new task.
    EXPECT_EQ(runs->topLevelItemCount(), 0);
    EXPECT_EQ(window->historyPanel->lblRunsTask->text(), "任务[乙]的运行记录");
}

TEST_F(HistoryWindowTest, ARunThatFailsAlertsOncePerTaskInTenMinutesAndItsClickShowsTheTask)
{
    auto a = waiting_task("甲"), b = waiting_task("乙");
    add_run(a, outcome_error, 60, {}, {{"ERROR", "旧的失败"}});  // before the window: never alerted
    open({a, b});
    std::vector<std::pair<QString, QString>> alerts;
    // Set before the first refresh, so that each alert from here on lands in the list as title and
    // text.
    control->notify = [&](const QString& title, const QString& text) { alerts.emplace_back(title, text); };
    QDateTime clock = QDateTime::currentDateTime();
    // The quiet period is measured with this clock, which stands still until the test moves it.
    // The runs themselves are still stamped with real time.
    control->now = [&] { return clock; };
    control->refresh_history();
    EXPECT_TRUE(alerts.empty());

    // The alert's text is the first ERROR line: the warning before it is passed over and the
    // second error is left out.
    add_run(a, outcome_error, 0, {}, {{"WARNING", "先警告"}, {"ERROR", "第一条错误"}, {"ERROR", "第二条"}});
    // A new run that succeeded must add no alert, so the count below stays at one.
    add_run(b, outcome_ok, 0);
    control->refresh_history();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, "任务[甲]运行出错");
    EXPECT_EQ(alerts[0].second, "第一条错误");

    clock = clock.addSecs(9 * 60);  // within ten minutes: quiet
    add_run(a, outcome_error, 0, {}, {{"ERROR", "又一次"}});
    control->refresh_history();
    EXPECT_EQ(alerts.size(), 1u);

    // a run that is open at one look and fails later is alerted when it ends
    clock = clock.addSecs(2 * 60);
    const auto open_run = history_->begin_run(a->uuid, "甲", "PB", 1, text_of(QDateTime::currentDateTime()));
    control->refresh_history();
    // Looking at the run while it is open must not mark it as dealt with, or its failure would go
    // unnoticed at the next look.
    EXPECT_EQ(alerts.size(), 1u);
    history_->end_run(open_run, text_of(QDateTime::currentDateTime()), outcome_error, {}, {{"ERROR", "后来失败"}});
    control->refresh_history();
    // The clock is now 9 + 2 = 11 minutes past the first alert. The failure at minute 9 was kept
    // quiet and did not restart the ten minutes; had it done so, only 2 would have passed and this
    // alert would be missing.
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].second, "后来失败");

    // its click: the window with the task selected and its runs open
    window->tvTask->setCurrentIndex(control->task_model->index(1, 0));
    // Starts from the other task and another tab, so the checks below prove that the call moved
    // both.
    window->historyPanel->setCurrentIndex(1);
    control->show_task_history(control->alerted_task());
    EXPECT_EQ(window->tvTask->currentIndex().row(), 0);
    EXPECT_EQ(window->historyPanel->currentIndex(), 0);
    EXPECT_EQ(window->historyPanel->lblRunsTask->text(), "任务[甲]的运行记录");
    EXPECT_EQ(window->historyPanel->treRuns->topLevelItem(0)->child(0)->text(3), "后来失败");
}

TEST_F(HistoryWindowTest, TheLogSearchReachesBackThroughTheFileLogAndTheHistory)
{
    auto a = waiting_task("甲");
    // the history holds an error older than the file log
    const auto old = history_->begin_run(a->uuid, "甲", "PB", 1, "2020-01-01 08:00:00");
    // The run is dated one day before the first log file, so this line can come only from the
    // history. It shares its text with a later log record, which lets one search find both
    // sources.
    history_->end_run(old, "2020-01-01 08:00:01", outcome_error, {}, {{"ERROR", "磁盘已满"}});
    // The last line has no time, level or task, and none of the searches below expects it.
    dir_.write("logs/tavrin.2020-01-02.log",
               "2020-01-02 09:00:00.001 INFO  [甲] process pb.cpp:10 - 处理文件开始：a.dbf\n"
               "2020-01-02 09:00:01.002 ERROR [甲] process pb.cpp:20 - 磁盘已满 again\n"
               "  a line that is not a record\n");
    // The second record has empty brackets, so it belongs to no task; it must still turn up when
    // no task is chosen.
    dir_.write("logs/tavrin.2020-01-03.log",
               "2020-01-03 09:00:00.001 ERROR [乙] process db.cpp:5 - 连接失败\n"
               "2020-01-03 09:00:02.001 WARN  [] process entry.cpp:1 - 缺少设置\n");
    open({a});
    RunHistoryPanel* panel = window->historyPanel;
    struct Case {
        QString text, task, level;
        std::vector<QString> messages;
    };
    // Hits come oldest first: the history's line, then the records of both days, which makes 1 + 4
    // = 5 without a filter. Choosing 甲 and ERROR drops the error of 乙 and leaves two. AGAIN finds
    // "again", so case is ignored.
    const std::vector<Case> cases = {
        {"", "", "", {"磁盘已满", "处理文件开始：a.dbf", "磁盘已满 again", "连接失败", "缺少设置"}},
        {"", "", "ERROR", {"磁盘已满", "磁盘已满 again", "连接失败"}},
        {"", "甲", "ERROR", {"磁盘已满", "磁盘已满 again"}},
        {"AGAIN", "", "", {"磁盘已满 again"}},
        {"", "", "WARN", {"缺少设置"}},
        {"没有这样的行", "", "", {}},
    };
    for (const auto& c : cases) {
        panel->edtLogSearch->setText(c.text);
        // The names have to be in the box before findData() looks for one.
        panel->set_task_names({"甲", "乙"});
        // findData() gives -1 for a value the box does not hold; max() turns that into entry 0,
        // which filters nothing.
        panel->cmbLogTask->setCurrentIndex(std::max(0, panel->cmbLogTask->findData(c.task)));
        panel->cmbLogLevel->setCurrentIndex(std::max(0, panel->cmbLogLevel->findData(c.level)));
        panel->btnLogSearch->click();
        // Column 3 holds the message, column 0 the time and column 2 the task.
        std::vector<QString> got;
        for (int row = 0; row < panel->tblLogHits->rowCount(); ++row)
            got.push_back(panel->tblLogHits->item(row, 3)->text());
        EXPECT_EQ(got, c.messages) << c.text.toStdString() << "/" << c.task.toStdString() << "/"
                                   << c.level.toStdString();
    }
    // the history's line carries its run's task and time
    panel->edtLogSearch->setText("");
    panel->cmbLogTask->setCurrentIndex(0);
    panel->cmbLogLevel->setCurrentIndex(0);
    panel->btnLogSearch->click();
    EXPECT_EQ(panel->tblLogHits->item(0, 0)->text(), "2020-01-01 08:00:00");
    EXPECT_EQ(panel->tblLogHits->item(0, 2)->text(), "甲");
    // at most the newest hits
    const auto few = search_logs(QString::fromStdString(dir_.file("logs")), {}, {}, 2);
    ASSERT_EQ(few.size(), 2u);
    // The two files hold four records. A limit of 2 keeps the two of January 3, still oldest
    // first, so the newest is at index 1.
    EXPECT_EQ(few[1].message, "缺少设置");
}

TEST(NextRun, FollowsTheCallPatternTheWorkersStartAndTheLastRun)
{
    const QDateTime up = QDateTime::fromString("2026-03-02 08:00:00", "yyyy-MM-dd HH:mm:ss");
    // A null end leaves `ended` unset, which stands for a run still going on.
    auto run = [](const char* started, const char* ended) {
        RunEntry r;
        r.started = started;
        if (ended) r.ended = std::string(ended);
        return r;
    };
    struct Case {
        int pattern, interval;
        // The daily window. With 09:00 to 11:00 and an interval of 60, a run at 10:30 leads to
        // 11:30, which is outside; hourly steps go on to 08:30 the next day, still too early, and
        // then to 09:30, the first one inside.
        const char *start, *end;
        std::optional<RunEntry> last;
        bool worker_up;
        const char* expected;  // "" for none
    };
    // A timer of 30 with the worker up at 08:00 gives 08:30, and nothing more once its call has
    // run. A repeated task calls as soon as the worker is up, at 08:00, and after a run at 09:00
    // with interval 5 again at 09:05. A last run from the day before is older than the worker, so
    // the answer is 08:00 again.
    const std::vector<Case> cases = {
        {RepeatedPatternOnce, 0, "00:00", "00:00", std::nullopt, true, ""},
        {RepeatedPatternTimer, 30, "00:00", "00:00", std::nullopt, true, "2026-03-02 08:30"},
        {RepeatedPatternTimer, 30, "00:00", "00:00", run("2026-03-02 08:30:00", "2026-03-02 08:30:05"), true, ""},
        {RepeatedPatternRepeated, 5, "00:00", "00:00", std::nullopt, true, "2026-03-02 08:00"},
        {RepeatedPatternRepeated, 5, "00:00", "00:00", run("2026-03-02 09:00:00", "2026-03-02 09:00:30"), true,
         "2026-03-02 09:05"},
        // a run of an earlier worker does not count
        {RepeatedPatternRepeated, 5, "00:00", "00:00", run("2026-03-01 09:00:00", "2026-03-01 09:00:30"), true,
         "2026-03-02 08:00"},
        // outside the daily window, the first pass inside it
        {RepeatedPatternRepeated, 60, "09:00", "11:00", run("2026-03-02 10:30:00", "2026-03-02 10:30:00"), true,
         "2026-03-03 09:30"},
        {RepeatedPatternRepeated, 5, "00:00", "00:00", run("2026-03-02 09:00:00", nullptr), true, ""},  // running
        {RepeatedPatternRepeated, 5, "00:00", "00:00", std::nullopt, false, ""},
    };
    for (const auto& c : cases) {
        Task t;
        t.timer_param = std::make_shared<TimerParam>();
        t.timer_param->repeated_pattern = c.pattern;
        t.timer_param->interval = c.interval;
        t.timer_param->start_time = c.start;
        t.timer_param->end_time = c.end;
        // An invalid start time stands for a worker that is not up, and a null pointer for a task
        // without a run.
        const QDateTime next = next_run_time(t, c.worker_up ? up : QDateTime(), c.last ? &*c.last : nullptr);
        // An invalid result is compared as empty text, the table's "" for no next run. The
        // comparison is to the minute, so seconds do not matter.
        EXPECT_EQ(next.isValid() ? next.toString("yyyy-MM-dd HH:mm").toStdString() : std::string(), c.expected)
            << c.pattern << " " << c.interval << " " << c.start;
    }
}
