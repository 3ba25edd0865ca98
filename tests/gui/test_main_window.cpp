// The main window driven through its real widgets, offscreen, with real worker processes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolBar>

#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/entry.h"
#include "collectors/db/db_client.h"
#include "collectors/db/db_kind.h"
#include "collectors/pb/filter_pb.h"
#include "collectors/pb/pb_kind.h"
#include "gui/about_dialog.h"
#include "gui/main_window.h"
#include "gui/main_window_controller.h"
#include "gui/task_dialog.h"
#include "gui/task_dialog_controller.h"
#include "logging/log_conf.h"
#include "logging/logger_process.h"
#include "model/task_file.h"
#include "model/task_kind.h"
#include "platform/process.h"
#include "support/gui_helpers.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/log.h"

using namespace tavrin;
using namespace std::chrono_literals;
using tavrin::test::answer_next_box;
using tavrin::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Drives the main window and its controller over a temporary installation folder and checks the
// table, log pane, toolbar, tray and boxes. A fixture test writes its files first, then builds the
// log session, the window and the controller in that order, mostly through open(); TearDown stops
// the workers before it releases the three in reverse. Workers and log lines show up as the test
// turns the Qt event loop, so waiting tests poll in short steps under a limit. The tests at the
// end use no fixture.
const std::string tavrin_exe = std::string(TAVRIN_TEST_BIN_DIR) + "/Tavrin";

// Gives the filter the task's own name. The interval counts minutes: 5 shows as 间隔5分钟 in the
// table. The type keeps Task's default, so tests for DB or PB tasks set it and the client
// themselves.
TaskPtr make_task(const std::string& name, int pattern, int interval = 10)
{
    auto t = std::make_shared<Task>();
    t->name = name;
    t->filter = std::make_shared<Filter>();
    t->filter->name = name;
    t->timer_param = std::make_shared<TimerParam>();
    t->timer_param->repeated_pattern = pattern;
    t->timer_param->interval = interval;
    t->timer_param->start_time = "00:00";
    t->timer_param->end_time = "00:00";
    return t;
}

// Sleeps between turns so that the worker processes get time to run. It uses up the whole
// duration, so callers waiting for a condition pass a few milliseconds and check between calls.
void process_events_for(std::chrono::milliseconds d)
{
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
}

// A working folder with settings, style sheet and a task file; the window and controller.
class MainWindowTest : public ::testing::Test {
protected:
    // Everything is in place before open(), so a test can still overwrite the settings or remove
    // the style sheet first.
    void SetUp() override
    {
        dir_.write("config/SYS.INI",
                   "[GUI]\nconsole = False\ntheme = blue\n[MENU]\nPB = 1\nDB = 0\nMail = 1\nUFX = 1\nTA = 1\n"
                   "[SYS]\nFILE_OUT_DATE_DAY = 30\nFILE_OUT_DATE_DIR = outdated\n");
        dir_.write("config/logging_task.conf",
                   "log4cplus.rootLogger=DEBUG, fq, wq\nlog4cplus.appender.fq=MPHandler\n"
                   "log4cplus.appender.wq=MPHandlerWindow\n");
        fs::create_directories(dir_.path() / "resources/theme/blue");
        fs::copy_file(fs::path(TAVRIN_SOURCE_DIR) / blue_style_sheet, dir_.path() / blue_style_sheet);
        // The log4cplus hierarchy is shared by the whole process, so appenders left by an earlier
        // test are dropped before the pane's appender is set.
        log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
        load_log_conf_text("log4cplus.rootLogger=DEBUG, pane\nlog4cplus.appender.pane=LogWindowHandler\n");
    }
    // Workers are real processes and are stopped while the controller still exists. The controller
    // was given plain pointers to the window and the session, so it is released before them.
    // control is null when a test fails before building it.
    void TearDown() override
    {
        if (control) control->worker_control()->stop_all_task();
        control.reset();
        window.reset();
        session.reset();
        log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
    }
    void load_log_conf_text(const std::string& text)
    {
        auto p = dir_.write("logging.conf", text);
        load_log_conf(p.string());
    }
    // ASSERT_TRUE leaves only this helper, so after a failed save the test goes on, already marked
    // as failed.
    void write_tasks(const std::vector<TaskPtr>& tasks) { ASSERT_TRUE(save_task_xml(tasks)); }
    // The answer function returns false here; BackupQuestionAtStart passes nullptr instead and
    // gets the message box. One turn of the event loop follows, because the controller asks for
    // workers from the loop and not in its constructor.
    void open(std::function<bool()> ask = [] { return false; })
    {
        session = std::make_unique<LogSession>();
        window = std::make_unique<ViewMainWindow>();
        control = std::make_unique<ControlMainWindow>(window.get(), session.get(), std::move(ask), tavrin_exe);
        QApplication::processEvents();
    }
    // Repaints and turns the loop before the lookup, so the button matches the row's present
    // state; tests call this again after a click instead of keeping the pointer. Null when the
    // cell holds no push button.
    QPushButton* row_button(int row, int column)
    {
        window->tvTask->viewport()->repaint();
        QApplication::processEvents();
        return qobject_cast<QPushButton*>(window->tvTask->indexWidget(control->task_model->index(row, column)));
    }
    // The process id of the task's worker once it has started; -1 when it has none.
    long pid_of(const TaskPtr& task)
    {
        // A start takes a while to give a process id, so the id is read only after the wait.
        control->workers().wait_started(task->uuid);
        return control->workers().pid(task->uuid);
    }
    QString cell(int row, int column)
    {
        return control->task_model->data(control->task_model->index(row, column)).toString();
    }

    TempDir dir_{true};
    std::unique_ptr<LogSession> session;
    std::unique_ptr<ViewMainWindow> window;
    std::unique_ptr<ControlMainWindow> control;
};

}  // namespace

TEST_F(MainWindowTest, TableShowsKindsAndCallPatterns)
{
    auto loop = make_task("循环", RepeatedPatternRepeated, 5);
    auto target = make_task("目标", RepeatedPatternTimer, 60);
    auto db = make_task("数据库", RepeatedPatternOnce);
    db->type = TaskTypeDB;
    db->filter->client = std::make_shared<DBClientOracle>();
    auto pb = make_task("PB", RepeatedPatternTimer, 60);
    pb->type = TaskTypePB;
    pb->filter->client = broker_type_map(BrokerTypeHS);
    auto none = make_task("无调度", 0);
    // No timer parameters give an empty call pattern. This task stays out of the file and is
    // passed to call_pattern_display directly.
    none->timer_param.reset();
    write_tasks({loop, target, db, pb});
    open();
    TaskModel& m = *control->task_model;
    ASSERT_EQ(m.rowCount(), 4);
    EXPECT_EQ(m.columnCount(), task_table_columns);
    EXPECT_EQ(cell(0, 2), "循环模式(间隔5分钟)");
    EXPECT_EQ(cell(1, 2), "目标模式");
    EXPECT_EQ(cell(2, 1), "DB任务-Oracle");
    EXPECT_EQ(cell(3, 1), "PB任务-恒生");
    EXPECT_EQ(call_pattern_display(*none), "");
    EXPECT_EQ(m.headerData(3, Qt::Horizontal).toString(), "最后调度时间");
    EXPECT_EQ(m.headerData(0, Qt::Vertical).toInt(), 1);
    EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
}

TEST_F(MainWindowTest, RowButtonStartsAndStopsARealWorker)
{
    write_tasks({make_task("循环", RepeatedPatternRepeated)});
    open();
    TaskPtr task = control->task_model->getTask(0);
    long first = pid_of(task);
    ASSERT_GT(first, 0);  // every task is started at start
    EXPECT_TRUE(platform::process_running(first));
    QPushButton* button = row_button(0, 4);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->objectName(), "pshBtnStop");

    button->click();
    EXPECT_EQ(pid_of(task), -1);
    EXPECT_FALSE(platform::process_running(first));
    EXPECT_EQ(row_button(0, 4)->objectName(), "pshBtnStart");

    row_button(0, 4)->click();
    EXPECT_EQ(row_button(0, 4)->objectName(), "pshBtnStop");  // at once, while its process starts
    EXPECT_GT(pid_of(task), 0);
    EXPECT_NE(pid_of(task), first);
    EXPECT_EQ(row_button(0, 4)->objectName(), "pshBtnStop");
}

TEST_F(MainWindowTest, TheWindowIsShownBeforeTheWorkersStartAFewAtATime)
{
    std::vector<TaskPtr> many;
    for (int i = 0; i < 10; ++i) many.push_back(make_task("任务" + std::to_string(i), RepeatedPatternRepeated));
    write_tasks(many);
    // Built by hand, since open() would turn the event loop and some workers would already be
    // active.
    session = std::make_unique<LogSession>();
    window = std::make_unique<ViewMainWindow>();
    control = std::make_unique<ControlMainWindow>(
        window.get(), session.get(), [] { return false; }, tavrin_exe);
    // the controller is built and the window shown: no worker is asked for yet
    EXPECT_TRUE(window->isVisible());
    auto active = [&] {
        int n = 0;
        for (const auto& t : control->task_model->tasks()) n += control->workers().active(t->uuid);
        return n;
    };
    EXPECT_EQ(active(), 0);
    QApplication::processEvents(QEventLoop::AllEvents);
    // One turn must start some of the ten and leave the rest for later turns, so the loop can
    // serve the window in between.
    const int first_turn = active();
    EXPECT_GT(first_turn, 0);
    EXPECT_LT(first_turn, 10);  // a few in one turn of the event loop
    for (int i = 0; i < 200 && active() < 10; ++i) process_events_for(5ms);
    EXPECT_EQ(active(), 10);
}

TEST_F(MainWindowTest, StartAllTwiceLeavesOneWorkerPerTask)
{
    write_tasks({make_task("一", RepeatedPatternRepeated), make_task("二", RepeatedPatternRepeated)});
    open();
    std::vector<long> before;
    for (const auto& t : control->task_model->tasks()) before.push_back(pid_of(t));
    // open() has already started a worker for each task, so this is the second start. Checking the
    // old ids as well shows that each first worker was replaced; a second one running beside it
    // would otherwise go unseen.
    control->worker_control()->start_all_task();
    for (size_t i = 0; i < before.size(); ++i) {
        const auto& t = control->task_model->tasks()[i];
        EXPECT_GT(pid_of(t), 0);
        EXPECT_NE(pid_of(t), before[i]);
        EXPECT_TRUE(platform::process_running(pid_of(t)));
        EXPECT_FALSE(platform::process_running(before[i]));
    }
}

TEST_F(MainWindowTest, AKilledWorkerIsReportedShownAndItsLoopTaskStartedAgain)
{
    // The intervals pick the two outcomes of a kill: 0 minutes makes the next call due at once, 10
    // minutes puts it far beyond the end of the test.
    write_tasks({make_task("循环", RepeatedPatternRepeated, 0), make_task("十分钟", RepeatedPatternRepeated, 10)});
    open();
    TaskPtr loop = control->task_model->getTask(0);
    TaskPtr later = control->task_model->getTask(1);
    const long first = pid_of(loop);
    const long other = pid_of(later);
    ASSERT_GT(first, 0);
    ASSERT_GT(other, 0);
    tavrin::test::LogCapture logs;
    platform::terminate_process(first);  // killed from outside
    platform::terminate_process(other);
    // the first task's next schedule is at once (interval 0): a new worker comes up
    long again = -1;
    // The old id may still be given until the end is noticed, and there is none before the new
    // start, so both are passed over. The limit is 500 steps of 10 ms, about five seconds.
    for (int i = 0; i < 500 && (again <= 0 || again == first); ++i) {
        process_events_for(10ms);
        again = control->workers().pid(loop->uuid);
    }
    EXPECT_GT(again, 0);
    EXPECT_NE(again, first);
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "任务进程意外结束：循环，进程被终止"));
    EXPECT_TRUE(logs.contains(log4cplus::INFO_LOG_LEVEL, "重新启动任务：循环"));
    EXPECT_EQ(row_button(0, 4)->objectName(), "pshBtnStop");
    // An invalid value means no tooltip: the restarted row carries no mark of the kill.
    EXPECT_FALSE(control->task_model->data(control->task_model->index(0, 0), Qt::ToolTipRole).isValid());

    // the second waits for its next call ten minutes on; meanwhile its row shows what happened
    for (int i = 0; i < 200 && control->workers().active(later->uuid); ++i) process_events_for(10ms);
    process_events_for(50ms);
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "任务进程意外结束：十分钟，进程被终止"));
    EXPECT_FALSE(control->workers().active(later->uuid));
    EXPECT_EQ(row_button(1, 4)->objectName(), "pshBtnStart");
    EXPECT_EQ(control->task_model->data(control->task_model->index(1, 0), Qt::ToolTipRole).toString(),
              "任务进程被终止");
    row_button(1, 4)->click();  // started by hand, the pending restart is dropped and the mark goes
    EXPECT_GT(pid_of(later), 0);
    process_events_for(50ms);
    EXPECT_FALSE(control->task_model->data(control->task_model->index(1, 0), Qt::ToolTipRole).isValid());
}

TEST_F(MainWindowTest, WorkerRecordsStampTheLastCallTimeAndReachThePane)
{
    write_tasks({make_task("循环", RepeatedPatternRepeated)});
    open();
    // The model gets the time from the worker's records, so the cell is empty until the first one
    // arrives; the wait ends after about four seconds at most.
    for (int i = 0; i < 400 && cell(0, 3).isEmpty(); ++i) process_events_for(10ms);
    EXPECT_EQ(cell(0, 3).size(), 8);  // HH:MM:SS
    for (int i = 0; i < 100 && !window->txtBrwLog->toPlainText().contains("开始归档过时文件！"); ++i)
        process_events_for(10ms);
    EXPECT_TRUE(window->txtBrwLog->toPlainText().contains("开始归档过时文件！"));
}

TEST_F(MainWindowTest, DeleteAsksAndTerminatesTheWorker)
{
    write_tasks({make_task("留下", RepeatedPatternRepeated), make_task("删除我", RepeatedPatternRepeated)});
    open();
    long pid = pid_of(control->task_model->getTask(1));
    // The answer is prepared first, because the box blocks deleteTask until it is closed.
    answer_next_box(QMessageBox::No);
    EXPECT_FALSE(control->task_model->deleteTask(1));
    EXPECT_EQ(control->task_model->rowCount(), 2);

    QString asked;
    answer_next_box(QMessageBox::Yes, &asked);
    row_button(1, 6)->click();
    // The name 删除我 stands between 确认删除任务 and 吗, which is why 删除 is read twice.
    EXPECT_EQ(asked, "确认删除任务删除我吗");
    ASSERT_EQ(control->task_model->rowCount(), 1);
    EXPECT_EQ(control->task_model->getTask(0)->name, "留下");
    EXPECT_FALSE(platform::process_running(pid));

    tavrin::test::LogCapture logs;
    // One row is left, so row 5 is out of range: the model logs an error and returns false.
    EXPECT_FALSE(control->task_model->deleteTask(5));
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "内部错误：删除的任务不存在。"));
    control->on_action_del_task();  // no current row: nothing asked, nothing deleted
    EXPECT_EQ(control->task_model->rowCount(), 1);
}

TEST_F(MainWindowTest, DuplicateNamesAreRefused)
{
    write_tasks({make_task("甲", RepeatedPatternOnce)});
    open();
    // Another task object with a name already in the table. check_task must tell it from the
    // listed task itself, or an edit that keeps the name would be refused.
    auto other = make_task("甲", RepeatedPatternOnce);
    QString text;
    answer_next_box(QMessageBox::Ok, &text);
    EXPECT_FALSE(control->check_task(*other));
    EXPECT_EQ(text, "任务名称已经存在");
    EXPECT_TRUE(control->check_task(*control->task_model->getTask(0)));  // its own name is fine
}

TEST_F(MainWindowTest, LogPaneKeepsMaxLenLines)
{
    open();
    ASSERT_EQ(window->txtBrwLog->document()->maximumBlockCount(), 100);
    window->txtBrwLog->clear();
    for (int i = 1; i <= 101; ++i) TLOG_INFO("pane line " << i);
    process_events_for(100ms);
    EXPECT_EQ(window->txtBrwLog->document()->blockCount(), 100);
    EXPECT_FALSE(window->txtBrwLog->toPlainText().contains("pane line 1\n"));
    EXPECT_TRUE(window->txtBrwLog->toPlainText().contains("pane line 101"));
    control->on_anchor_clicked(QUrl("no-such-task"));  // a link of no task does nothing
}

TEST_F(MainWindowTest, ToolbarFollowsTheMenuSection)
{
    open();
    std::vector<QString> order;
    for (int i = 0; i < window->lytToolbar->count(); ++i)
        if (QWidget* w = window->lytToolbar->itemAt(i)->widget()) order.push_back(w->objectName());
    // Each kind set to 1 gives a button and its label, DB = 0 gives neither, and the about button
    // comes last.
    EXPECT_EQ(order, (std::vector<QString>{"actPB", "lblPB", "actMail", "lblMail", "actUFX", "lblUFX", "actTA", "lblTA",
                                           "actAbout"}));
    EXPECT_EQ(window->kind_labels["lblPB"]->text(), " 连接PB");
    EXPECT_TRUE(window->kind_buttons["actPB"]->isEnabled());
    EXPECT_TRUE(window->kind_buttons["actMail"]->isEnabled());
    EXPECT_TRUE(window->kind_buttons["actUFX"]->isEnabled());
    EXPECT_TRUE(window->kind_buttons["actTA"]->isEnabled());
}

TEST_F(MainWindowTest, EveryKindsIconIsInTheResourcesAtOneAndTwoTimesTheSize)
{
    open();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(task_kinds().empty());
    for (const auto& kind : task_kinds()) {
        const QString icon = QString::fromStdString(kind.icon);
        EXPECT_TRUE(QFile::exists(icon)) << kind.key;
        EXPECT_TRUE(QFile::exists(QString(icon).replace(".png", "@2x.png"))) << kind.key;
    }
}

TEST_F(MainWindowTest, WithoutMenuSectionTheToolbarIsEmpty)
{
    // Replaces the fixture's settings before the window is built. Without [MENU] even the about
    // button is absent, as the count of 0 shows.
    dir_.write("config/SYS.INI", "[GUI]\nconsole = False\n");
    open();
    int widgets = 0;
    for (int i = 0; i < window->lytToolbar->count(); ++i) widgets += window->lytToolbar->itemAt(i)->widget() != nullptr;
    EXPECT_EQ(widgets, 0);
}

TEST_F(MainWindowTest, FallbackLayoutWhenTheStyleSheetIsMissing)
{
    fs::remove(dir_.path() / blue_style_sheet);
    // Made before open(), because the theme error is logged while the window is being built.
    tavrin::test::LogCapture logs;
    open();
    EXPECT_FALSE(window->is_blue());
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, "load theme failure: blue"));
    ASSERT_TRUE(window->basic_menu_bar);
    QStringList menus;
    for (QAction* a : window->basic_menu_bar->actions()) menus << a->text();
    EXPECT_EQ(menus, (QStringList{"新建任务", "帮助"}));
    EXPECT_EQ(window->toolBar->actions().size(), 5);
    TLOG_INFO("fallback pane works");
    process_events_for(50ms);
    EXPECT_TRUE(window->txtBrwLog->toPlainText().contains("fallback pane works"));
}

TEST_F(MainWindowTest, BackupQuestionAtStart)
{
    write_tasks({make_task("当前", RepeatedPatternOnce)});
    // A task.xml~ beside task.xml brings up the question. The task names differ, so the table
    // shows which of the two files was taken.
    dir_.write("task.xml~", SerializeXML::dump({make_task("备份", RepeatedPatternOnce)}));
    QString text;
    answer_next_box(QMessageBox::Yes, &text);
    session = std::make_unique<LogSession>();
    window = std::make_unique<ViewMainWindow>();
    control = std::make_unique<ControlMainWindow>(window.get(), session.get(), nullptr, tavrin_exe);
    EXPECT_EQ(text, "上次保存任务时异常终止，是否恢复？");
    ASSERT_EQ(control->task_model->rowCount(), 1);
    EXPECT_EQ(control->task_model->getTask(0)->name, "备份");
    // The recovered backup is removed, so the next start has nothing to ask about.
    EXPECT_FALSE(fs::exists(dir_.path() / "task.xml~"));
}

TEST_F(MainWindowTest, CloseSavesAndTrayOffersTheEntries)
{
    write_tasks({make_task("一", RepeatedPatternOnce)});
    open();
    // With the file removed, finding it after close() proves that closing wrote it anew.
    fs::remove(dir_.path() / "task.xml");
    window->close();
    EXPECT_TRUE(fs::exists(dir_.path() / "task.xml"));
    QStringList entries;
    for (QAction* a : window->tray_menu->actions()) entries << a->text();
    EXPECT_EQ(entries, (QStringList{"打开主界面", "开始所有任务", "结束所有任务", "关于", "退出"}));
}

namespace {

// Carries the basic tab only. Being a type of its own, it can be picked out among the top-level
// widgets with dynamic_cast.
class LinkDialog : public ViewTaskDetail {
public:
    explicit LinkDialog(QWidget* parent)
        : ViewTaskDetail(parent, QStringLiteral("PB任务"), QStringLiteral(":/images/pb_task.png"))
    {
        make_basic_tab();
    }
};

}  // namespace

TEST_F(MainWindowTest, LogLinkOpensTheTaskAndEditingStopsItsWorker)
{
    // The table of dialogs is shared by the whole process, so the PB entry made here is erased
    // again below.
    register_task_dialog(
        TaskTypePB, {[](QWidget* p) { return new LinkDialog(p); },
                     [](ViewTaskDetail* v, const TaskPtr& t) { return std::make_unique<ControlTaskDetail>(v, t); }});
    auto pb = make_task("链接任务", RepeatedPatternRepeated);
    pb->type = TaskTypePB;
    write_tasks({pb});
    open();
    TaskPtr task = control->task_model->getTask(0);
    ASSERT_GT(pid_of(task), 0);
    QString seen;
    // The dialog runs its own event loop inside the emit below, which returns only once it is
    // closed. The timer, started beforehand, fires in that loop and rejects the dialog; without it
    // the test would wait forever.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<LinkDialog*>(w); d && d->isVisible()) {
                seen = d->windowTitle();
                d->reject();
            }
    });
    timer->start(10);
    emit window->txtBrwLog->anchorClicked(QUrl(QString::fromStdString(task->uuid)));
    timer->stop();
    delete timer;
    task_dialog_kinds().erase(TaskTypePB);
    EXPECT_EQ(seen, "链接任务 - 编辑任务");
    EXPECT_EQ(pid_of(task), -1);  // stopped, and it stays stopped after Cancel
    EXPECT_EQ(row_button(0, 4)->objectName(), "pshBtnStart");
}

TEST(AboutDialog, VersionAndBuildTime)
{
    TempDir dir(true);
    {
        ViewAbout about;
        ControlAbout c(&about);
        EXPECT_EQ(about.lblVersion->text(), "Tavrin 2.1.0.1");  // no executable here
        EXPECT_EQ(about.lblBuildTime->text(), "2021-01-01 12:30:59");
    }
    fs::copy_file(tavrin_exe, dir.path() / "Tavrin");
    ViewAbout about;
    ControlAbout c(&about);
    EXPECT_EQ(about.lblVersion->text().toStdString(), std::string("Tavrin ") + TAVRIN_VERSION_TEXT);
    // A time such as 2021-01-01 12:30:59 has 19 characters.
    EXPECT_EQ(about.lblBuildTime->text().size(), 19);
}

namespace {

// Answers the message box a start shows, keeping its text.
struct BoxCloser {
    QString shown;
    QTimer timer;
    // The box blocks the call that shows it, so it is answered from a timer that fires in the
    // box's own event loop. The slot captures this; as a member, the timer cannot fire after the
    // object is gone.
    BoxCloser()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->text();
                box->accept();
            }
        });
        timer.start(20);
    }
};

}  // namespace

TEST(SingleInstance, ASecondWindowInTheSameFolderIsRefusedWithABoxNamingIt)
{
    TempDir dir(true);
    ASSERT_FALSE(claim_installation());  // this process now holds the folder
    BoxCloser closer;
    tavrin::test::LogCapture logs;
    char name[] = "Tavrin";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(with_gui(1, argv), 0);
    // The box gives the resolved path, so symbolic links in the temporary folder's path are
    // resolved here too.
    const std::string expected = "Tavrin已经启动！\n安装目录：" + fs::weakly_canonical(dir.path()).string();
    EXPECT_EQ(closer.shown.toStdString(), expected);
    EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL, expected));
}

TEST(WindowStart, ATaskFileThatDoesNotParseIsNamedInABoxWithItsLineAndColumnAndKept)
{
    TempDir dir(true);
    fs::create_directories(dir.path() / "config");
    fs::copy_file(fs::path(TAVRIN_SOURCE_DIR) / "config/logging.conf", dir.path() / "config/logging.conf");
    dir.write("config/SYS.INI", "[GUI]\nconsole = False\n");
    const std::string broken = "<?xml version=\"1.0\"?>\n<Root>\n  <Task name=\"甲\" type=\"1\">\n</Root>\n";
    dir.write("task.xml", broken);
    BoxCloser closer;
    char name[] = "Tavrin";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(with_gui(1, argv), 1);
    closer.timer.stop();
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
    const std::string text = closer.shown.toStdString();
    EXPECT_NE(text.find("Tavrin无法启动"), std::string::npos) << text;
    EXPECT_NE(text.find("task.xml"), std::string::npos) << text;
    EXPECT_NE(text.find("第4行第"), std::string::npos) << text;
    // The failed start must leave the file as it was, for the operator to repair.
    EXPECT_EQ(tavrin::test::read_all(dir.path() / "task.xml"), broken);
}

TEST(WindowStart, LogsTheEnvironmentsNamesNeverItsValues)
{
    qputenv("TAVRIN_TEST_SECRET", "s3cret-token");
    tavrin::test::LogCapture logs;
    log_environment();
    qunsetenv("TAVRIN_TEST_SECRET");
    EXPECT_TRUE(logs.contains(log4cplus::DEBUG_LOG_LEVEL, "TAVRIN_TEST_SECRET"));
    for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("s3cret-token"), std::string::npos) << r.message;
}

TEST(WindowStart, StandardButtonsReadInChinese)
{
    // Installed before the buttons are made, since they take their text when created.
    ASSERT_TRUE(install_qt_translations());
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
}
