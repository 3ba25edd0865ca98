// The PB and DB task dialogs, driven through their widgets; the connection test and the
// created tasks run against the real MariaDB server of the test fixture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QTimer>

#include <filesystem>
#include <thread>

#include "collectors/cstp/cstp_kind.h"
#include "collectors/cstp/gui/cstp_dialog.h"
#include "collectors/db/db_kind.h"
#include "collectors/db/filter_db.h"
#include "collectors/db/gui/db_dialog.h"
#include "collectors/pb/filter_pb.h"
#include "collectors/pb/gui/pb_dialog.h"
#include "collectors/pb/pb_kind.h"
#include "gui/main_window.h"
#include "gui/main_window_controller.h"
#include "logging/logger_process.h"
#include "model/crypt.h"
#include "model/task_file.h"
#include "support/dbf_writer.h"
#include "support/gui_helpers.h"
#include "support/temp_dir.h"
#include "util/codec.h"

using namespace tavrin;
using namespace std::chrono_literals;
using tavrin::test::answer_next_box;
using tavrin::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Drives the PB, DB and CSTP task dialogs through their widgets and table models and checks the
// tasks that pack_task makes of them, often by comparing their XML. Dialog joins a view to its
// control, after which a test sets fields, packs, and may open the packed task in a second dialog.
// A message box blocks its caller, so answer_next_box has to be armed before the call that opens
// one. The last test goes through the main window instead: it creates three tasks by button,
// starts them and polls with wait_until for their output files.
const std::string server = "127.0.0.1:" + std::to_string(TAVRIN_MYSQL_PORT);

// One holder for the three kinds of dialog. A null task opens the dialog for a new task, a given
// one is shown for editing. init runs in the constructor body, when both view and control exist.
template <class View, class Control>
struct Dialog {
    explicit Dialog(const TaskPtr& task)
        : view(std::make_unique<View>()), control(std::make_unique<Control>(view.get(), task))
    {
        control->init();
    }
    // Declared before the control, which is built from view.get() and must be destroyed while the
    // view still exists.
    std::unique_ptr<View> view;
    std::unique_ptr<Control> control;
};

// Returns when done() holds or the limit has passed, without telling which. Callers therefore have
// to check the awaited state themselves afterwards.
void wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        // Timers and signals queued from other threads are delivered to this thread only while it
        // processes events; a plain sleep would leave done() waiting for a result that cannot
        // arrive.
        QApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
}

}  // namespace

TEST(PbDialog, BrokerSwitchReplacesTheClientAndTypeCellsShowTexts)
{
    TempDir dir(true);
    auto task = std::make_shared<Task>();
    task->name = "讯投任务";
    task->type = TaskTypePB;
    auto filter = std::make_shared<FilterPB>();
    filter->client = broker_type_map(BrokerTypeXT);
    auto row = std::make_shared<ConditionPB>();
    row->file_type = PBFileTypeCC;
    filter->filter_conditions = {row};
    task->filter = filter;
    task->timer_param = std::make_shared<TimerParam>();

    Dialog<ViewTaskDetailPB, ControlTaskDetailPB> d(task);
    EXPECT_EQ(d.view->cmbBxBrokerType->currentText(), "讯投");
    FilterConditionModel& m = *d.control->model;
    EXPECT_EQ(m.data(m.index(0, 0)).toString(), "CC");

    // unchanged broker: the same client; another broker: a new client of its class
    RecordPtr before = d.control->pack_task()->filter->client;
    EXPECT_EQ(d.control->pack_task()->filter->client, before);
    // The enum value serves as the list position, so the entries of the combo box must stay in the
    // order of the enum. BrokerTypeJZ is 2, as the XML below shows.
    d.view->cmbBxBrokerType->setCurrentIndex(BrokerTypeJZ);
    TaskPtr packed = d.control->pack_task();
    EXPECT_EQ(packed->filter->client->class_name(), "PBTransferJZ");
    EXPECT_NE(SerializeXML::dump({packed}).find("<PBTransferJZ broker_type=\"2\" field=\"client\"/>"),
              std::string::npos);
    // Packing must work on a copy: the task handed to the dialog keeps its old broker until the
    // caller takes over the packed one.
    EXPECT_EQ(std::dynamic_pointer_cast<PBTransfer>(task->filter->client)->broker_type,
              BrokerTypeXT);  // the stored task

    // the type cell's editor stores the chosen type's value
    QTableView* table = d.view->task_detail_tab->tblVwFilterCondition;
    auto* delegate = table->itemDelegateForColumn(0);
    // The editor has the table as its Qt parent but is owned here. It is deleted before the dialog
    // and then removes itself from its parent, so it is not deleted twice.
    std::unique_ptr<QWidget> editor(delegate->createEditor(table, {}, m.index(0, 0)));
    delegate->setEditorData(editor.get(), m.index(0, 0));
    auto* combo = qobject_cast<QComboBox*>(editor.get());
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->currentText(), "CC");
    combo->setCurrentIndex(PBFileTypeZJ);
    // Writes the choice into the model's own copy of the row. The model then gives the new text
    // while the stored row keeps its type.
    delegate->setModelData(editor.get(), &m, m.index(0, 0));
    EXPECT_EQ(row->file_type, PBFileTypeCC);  // the stored row is untouched
    EXPECT_EQ(m.data(m.index(0, 0)).toString(), "ZJ");
}

TEST(PbDialog, NewTaskRoundTrip)
{
    TempDir dir(true);
    Dialog<ViewTaskDetailPB, ControlTaskDetailPB> d(nullptr);
    EXPECT_EQ(d.view->windowTitle(), "PB任务 - 新建任务");
    d.view->lnEdtTaskName->setText("金证持仓");
    d.view->cmbBxBrokerType->setCurrentIndex(BrokerTypeJZ);
    FilterConditionModel& m = *d.control->model;
    m.add_filter_condition();
    // The file type is entered as its number in text form: "2" is stored in column 0 and comes
    // back as CC when the cell is read. The first pair is spelled out because the element type of
    // the list is deduced from it.
    for (auto [col, value] : {std::pair{0, "2"}, {1, "ZJZH:9"}, {2, "CC"}, {3, "in"}, {4, "hold.csv"}, {5, "out"}})
        ASSERT_TRUE(m.setData(m.index(0, col), QString::fromUtf8(value)));
    TaskPtr packed = d.control->pack_task();
    const std::string stored = SerializeXML::dump({packed});

    Dialog<ViewTaskDetailPB, ControlTaskDetailPB> again(packed);
    EXPECT_EQ(again.view->cmbBxBrokerType->currentText(), "金证");
    EXPECT_EQ(again.control->model->data(again.control->model->index(0, 0)).toString(), "CC");
    EXPECT_EQ(SerializeXML::dump({again.control->pack_task()}), stored);  // exactly the fields entered
}

TEST(PbDialog, ARowLeftEmptyIsRefusedNamingItsRowAndColumn)
{
    TempDir dir(true);
    Dialog<ViewTaskDetailPB, ControlTaskDetailPB> d(nullptr);
    d.view->lnEdtTaskName->setText("恒生成交");
    FilterConditionModel& m = *d.control->model;
    m.add_filter_condition();
    QString text;
    // Armed first, because accept() does not return until the box has been answered. The text of
    // the box is copied into the variable for the checks below.
    answer_next_box(QMessageBox::Ok, &text);
    d.view->accept();
    // The message counts rows from 1, so row 0 of the model is named 第1行.
    EXPECT_EQ(text, "第1行的[过滤条件]不能为空！");
    EXPECT_NE(d.view->result(), QDialog::Accepted);
    for (auto [col, value] : {std::pair{0, "2"}, {1, "ZJZH:9"}, {2, "CC"}, {3, "in"}, {4, "hold.csv"}, {5, "out"}})
        ASSERT_TRUE(m.setData(m.index(0, col), QString::fromUtf8(value)));
    // No answer is armed this time, so the completed row has to pass without a message. The
    // refused attempt before must have left the dialog usable.
    d.view->accept();
    EXPECT_EQ(d.view->result(), QDialog::Accepted);
}

TEST(DbDialog, StoredTaskRoundTripAndRequiredPassword)
{
    TempDir dir(true);
    auto task = std::make_shared<Task>();
    task->name = "持仓导出";
    task->type = TaskTypeDB;
    auto filter = std::make_shared<FilterDB>();
    filter->split_by_date = true;
    auto client = std::make_shared<DBClientMySQL>();
    client->address = server;
    client->user = "tavrin";
    client->password = Crypt::encrypt("Tav-pass-1");
    filter->client = client;
    task->filter = filter;
    task->timer_param = std::make_shared<TimerParam>();

    Dialog<ViewTaskDetailDB, ControlTaskDetailDB> d(task);
    EXPECT_EQ(d.view->cmbBxProtoType->currentText(), "MySQL");
    // The task holds the password encrypted, and the dialog decrypts it for the field, where the
    // echo mode hides it on screen.
    EXPECT_EQ(d.view->lnEdtPassword->text(), "Tav-pass-1");
    EXPECT_EQ(d.view->lnEdtPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(d.view->chkBxSplitByDate->isChecked());
    TaskPtr packed = d.control->pack_task();
    auto packed_filter = std::dynamic_pointer_cast<FilterDB>(packed->filter);
    ASSERT_TRUE(packed_filter);
    EXPECT_TRUE(packed_filter->split_by_date);
    // The filter was given no name above; packing fills it in from the task name.
    EXPECT_EQ(packed_filter->name, "持仓导出");
    auto packed_client = std::dynamic_pointer_cast<DBClientMySQL>(packed_filter->client);
    ASSERT_TRUE(packed_client);
    EXPECT_EQ(packed_client->address, server);
    EXPECT_EQ(packed_client->user, "tavrin");
    // Compares the protected texts, not the passwords: opening and packing without an edit must
    // not alter what is stored.
    EXPECT_EQ(packed_client->password, client->password);  // stored protected, as before

    d.view->lnEdtPassword->clear();
    QString text;
    answer_next_box(QMessageBox::Ok, &text);
    d.view->accept();
    EXPECT_EQ(text, "密码不能为空！");
    EXPECT_NE(d.view->result(), QDialog::Accepted);
    d.view->lnEdtServerAddress->clear();
    // The password is still empty from the step before, so two fields are now missing. The address
    // is the one reported, which fixes the order of the checks: address before password.
    answer_next_box(QMessageBox::Ok, &text);
    d.view->accept();
    EXPECT_EQ(text, "数据库地址不能为空！");
}

TEST(DbDialog, TemplateCellListsTheSqlFilesAndFallsBackToTheFirst)
{
    TempDir dir(true);
    dir.write("config/db_template/a.sql", "select 1");
    dir.write("config/db_template/notes.txt", "x");
    auto task = std::make_shared<Task>();
    task->type = TaskTypeDB;
    auto filter = std::make_shared<FilterDB>();
    auto row = std::make_shared<ConditionDB>();
    // Names a template that is not in the folder, so the editor finds no entry to select.
    row->sql_file = "removed.sql";
    filter->filter_conditions = {row};
    task->filter = filter;
    Dialog<ViewTaskDetailDB, ControlTaskDetailDB> d(task);
    QTableView* table = d.view->task_detail_tab->tblVwFilterCondition;
    FilterConditionModel& m = *d.control->model;
    auto* delegate = table->itemDelegateForColumn(0);
    std::unique_ptr<QWidget> editor(delegate->createEditor(table, {}, m.index(0, 0)));
    auto* combo = qobject_cast<QComboBox*>(editor.get());
    ASSERT_TRUE(combo);
    // Of the two files in the folder only a.sql may be offered; notes.txt has the wrong extension.
    ASSERT_EQ(combo->count(), 1);
    delegate->setEditorData(editor.get(), m.index(0, 0));
    // Nothing was picked in the editor, yet storing it replaces removed.sql with a.sql, the entry
    // the editor fell back to.
    delegate->setModelData(editor.get(), &m, m.index(0, 0));
    EXPECT_EQ(m.data(m.index(0, 0)).toString(), "a.sql");

    fs::remove_all(dir.path() / "config/db_template");
    // The same delegate gave an editor a moment ago, so the folder must be read at each
    // createEditor call and not once when the dialog opens. In Qt a null editor means that the
    // cell cannot be edited.
    EXPECT_EQ(delegate->createEditor(table, {}, m.index(0, 0)), nullptr);  // no folder: no editor
}

TEST(DbDialog, ConnectionTestRunsAwayFromTheWindow)
{
    TempDir dir(true);
    Dialog<ViewTaskDetailDB, ControlTaskDetailDB> d(nullptr);
    d.view->cmbBxProtoType->setCurrentIndex(DBTypeMySQL);
    d.view->lnEdtServerAddress->setText(QString::fromStdString(server));
    d.view->lnEdtUser->setText("tavrin");
    for (auto [password, expected] : {std::pair{"Tav-pass-1", "连接成功"}, std::pair{"wrong", "连接失败"}}) {
        d.view->lnEdtPassword->setText(password);
        QString text;
        bool finished = false;
        // Connected before the click so that the signal cannot be missed. The lambda refers to the
        // finished of this pass of the loop.
        QObject::connect(d.view.get(), &ViewTaskDetailDB::test_finished, d.view.get(), [&] { finished = true; });
        answer_next_box(QMessageBox::Ok, &text);
        d.view->pshBtnTestConnect->click();
        // Checked before wait_until handles events: click() must return with the test still
        // running and the button locked against a second start.
        EXPECT_FALSE(d.view->pshBtnTestConnect->isEnabled());
        EXPECT_EQ(d.view->pshBtnTestConnect->text(), "测试中");
        wait_until([&] { return finished; });
        EXPECT_EQ(text, expected);
        EXPECT_TRUE(d.view->pshBtnTestConnect->isEnabled());
        EXPECT_EQ(d.view->pshBtnTestConnect->text(), "连接测试");
        // The lambda holds a reference to a variable that ends with this pass. Left connected, it
        // would write to a dead variable when the second password is tested.
        QObject::disconnect(d.view.get(), &ViewTaskDetailDB::test_finished, nullptr, nullptr);
    }
}

TEST(CstpDialog, NewTaskStoresItsFiveFields)
{
    TempDir dir(true);
    Dialog<ViewTaskDetailCSTP, ControlTaskDetailCSTP> d(nullptr);
    EXPECT_EQ(d.view->windowTitle(), "CSTP任务 - 新建任务");
    EXPECT_EQ(d.view->tabWidget->count(), 2);  // 基本信息, 调度设置
    d.view->lnEdtInputPath->setText("in");
    d.view->chkBxAddDateSuffix->setChecked(true);
    d.view->lnEdtOutputPath->setText("out");
    d.view->lnEdtOutputFile->setText("前缀");
    TaskPtr packed = d.control->pack_task();
    EXPECT_EQ(packed->type, TaskTypeCSTP);
    // The whole text is compared, so attribute order, the capital in True, tabs and CRLF line ends
    // all count. The name CSTP任务 was not entered and is the default of a new task.
    EXPECT_EQ(SerializeXML::dump({packed->filter}),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Root>\r\n\t<FilterCSTP add_date_suffix=\"True\" "
              "input_path=\"in\" name=\"CSTP任务\" output_file=\"前缀\" output_path=\"out\"/>\r\n</Root>\r\n");
    Dialog<ViewTaskDetailCSTP, ControlTaskDetailCSTP> again(packed);
    EXPECT_EQ(again.view->lnEdtOutputFile->text(), "前缀");
    EXPECT_TRUE(again.view->chkBxAddDateSuffix->isChecked());
}

TEST(DialogsEndToEnd, TasksCreatedThroughTheDialogsWriteTheirFiles)
{
    TempDir dir(true);
    dir.write("config/SYS.INI",
              "[GUI]\nconsole = False\n[MENU]\nPB = 1\nDB = 1\nCSTP = 1\n"
              "[SYS]\nFILE_OUT_DATE_DAY = 0\nFILE_OUT_DATE_DIR = outdated\n");
    fs::create_directories(dir.path() / "resources/theme/blue");
    fs::copy_file(fs::path(TAVRIN_SOURCE_DIR) / blue_style_sheet, dir.path() / blue_style_sheet);
    // Maps the Chinese column titles to the field names of the DBF file written below, where CJBH
    // and ZQDM hold the deal number and the security code.
    dir.write("config/pb_business.conf", "[HS.FieldMap]\n成交编号 = CJBH\n证券代码 = ZQDM\n");
    // The {} is filled from the last cell of the DB row. That cell is set to x below, so the query
    // yields 1 and x, and the file reads "one,two" and "1,x".
    dir.write("config/db_template/one.sql", "select 1 as one, '{}' as two");
    // Taken once and used for both the input name Trealdeal_<date>.dbf and the expected output
    // deal[<date>].csv, so the two agree.
    const std::string today = QDate::currentDate().toString("yyyyMMdd").toStdString();
    tavrin::test::DbfWriter deals({{"CJBH", 'C', 4}, {"ZQDM", 'C', 6}, {"SCDM", 'C', 1}});
    deals.add({"1", "600000", "1"});
    fs::create_directories(dir.path() / "in");
    fs::create_directories(dir.path() / "out");
    deals.save(dir.file("in/Trealdeal_" + today + ".dbf"));
    // The account name in the second column becomes part of the output name: 甲基金 with the prefix
    // CSTP gives CSTP-甲基金.xlsx.
    dir.write("cstp/CSTP_现券.csv", encode_text("代码,卖出方托管账户户名\r\n001,甲基金\r\n", "GB18030", true));

    // Declared before the window and its controller, which receives pointers to both; destruction
    // in reverse order keeps the pointers valid for as long as the controller lives.
    LogSession session;
    ViewMainWindow window;
    ControlMainWindow control(&window, &session, {}, std::string(TAVRIN_TEST_BIN_DIR) + "/Tavrin");

    // fills whatever dialog shows next, then presses OK
    auto fill_next = [](std::function<void(ViewTaskDetail*)> fill) {
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer, fill] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = dynamic_cast<ViewTaskDetail*>(w); d && d->isVisible()) {
                    // Stopped before anything else, so that events handled during fill or accept
                    // cannot start a second round on the same dialog.
                    timer->stop();
                    // The timer is deleted later because this code runs inside its own timeout
                    // signal.
                    timer->deleteLater();
                    fill(d);
                    d->accept();
                    return;
                }
        });
        timer->start(10);
    };
    fill_next([](ViewTaskDetail* v) {
        v->lnEdtTaskName->setText("恒生成交");
        v->call_pattern_tab->cmbBxRunPattern->setCurrentIndex(RepeatedPatternOnce);
        auto* m = v->control->model;
        m->add_filter_condition();
        // Column 0, the file type, is left at the default of a new row. The condition SCDM:1
        // matches the one record written to the DBF file.
        m->setData(m->index(0, 1), "SCDM:1");
        m->setData(m->index(0, 2), "Trealdeal");
        m->setData(m->index(0, 3), "in");
        m->setData(m->index(0, 4), "deal.csv");
        m->setData(m->index(0, 5), "out");
    });
    window.kind_buttons["actPB"]->click();
    fill_next([](ViewTaskDetail* v) {
        // The cast is unchecked and relies on the actDB button, clicked next, opening a dialog of
        // this class.
        auto* db = static_cast<ViewTaskDetailDB*>(v);
        db->lnEdtTaskName->setText("数据库导出");
        db->cmbBxProtoType->setCurrentIndex(DBTypeMySQL);
        db->lnEdtServerAddress->setText(QString::fromStdString(server));
        db->lnEdtUser->setText("tavrin");
        db->lnEdtPassword->setText("Tav-pass-1");
        db->call_pattern_tab->cmbBxRunPattern->setCurrentIndex(RepeatedPatternOnce);
        auto* m = v->control->model;
        m->add_filter_condition();
        // DB rows have their own column order: template, output file, output folder, then the
        // value for the template.
        m->setData(m->index(0, 0), "one.sql");
        m->setData(m->index(0, 1), "one.csv");
        m->setData(m->index(0, 2), "out");
        m->setData(m->index(0, 3), "x");
    });
    window.kind_buttons["actDB"]->click();
    fill_next([](ViewTaskDetail* v) {
        auto* cstp = static_cast<ViewTaskDetailCSTP*>(v);
        cstp->lnEdtTaskName->setText("CSTP拆分");
        cstp->lnEdtInputPath->setText("cstp");
        cstp->lnEdtOutputPath->setText("out");
        cstp->lnEdtOutputFile->setText("CSTP");
        cstp->call_pattern_tab->cmbBxRunPattern->setCurrentIndex(RepeatedPatternOnce);
    });
    window.kind_buttons["actCSTP"]->click();
    // Stops the test here if a dialog did not create its task, as the lines below rely on the
    // first row.
    ASSERT_EQ(control.task_model->rowCount(), 3);
    EXPECT_EQ(read_task_file("task.xml")->size(), 3u);  // saved
    EXPECT_FALSE(control.workers().active(control.task_model->getTask(0)->uuid));  // new tasks are not started

    control.worker_control()->start_all_task();
    // Waits for all three files together. The checks after it repeat the conditions because
    // wait_until is silent on a timeout; they show which file is missing.
    wait_until([&] {
        return fs::exists(dir.path() / ("out/deal[" + today + "].csv")) && fs::exists(dir.path() / "out/one.csv") &&
               fs::exists(dir.path() / "out/CSTP-甲基金.xlsx");
    });
    EXPECT_TRUE(fs::exists(dir.path() / "out/CSTP-甲基金.xlsx"));
    EXPECT_TRUE(fs::exists(dir.path() / ("out/deal[" + today + "].csv")));
    EXPECT_EQ(tavrin::test::read_all(dir.path() / "out/one.csv"), "one,two\r\n1,x\r\n");
    // The tasks are stopped before the log is closed, while window, controller and session all
    // still exist.
    control.worker_control()->stop_all_task();
    control.close_log();
}
