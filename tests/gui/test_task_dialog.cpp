// The task dialog framework: tabs, condition table, import, search, and the edit protocol.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QTimer>

#include <thread>

#include "collectors/pb/pb_kind.h"
#include "gui/task_dialog.h"
#include "gui/task_dialog_controller.h"
#include "model/crypt.h"
#include "support/gui_helpers.h"
#include "support/temp_dir.h"

using namespace tavrin;
using tavrin::test::answer_next_box;
using tavrin::test::TempDir;

namespace {

// A condition row with a required name, a folder and a password.
class TestRow : public Condition {
public:
    static constexpr const char* kClassName = "TestRow";
    std::string class_name() const override { return kClassName; }
    const FieldTable& fields() const override
    {
        // Built at the first call and shared by all rows afterwards. The keys are the ones the
        // dialog's column list refers to.
        static const FieldTable t = Fields<TestRow>()
                                        .text("name", &TestRow::name, check_not_empty)
                                        .text("path", &TestRow::path)
                                        .text("password", &TestRow::password)
                                        .text("level", &TestRow::level, [](const std::string& v) {
                                            // Empty text passes, since no character breaks the
                                            // rule; "12" passes too, while "x" throws and the
                                            // value is refused.
                                            if (v.find_first_not_of("0123456789") != std::string::npos)
                                                throw ValidationError("只能是数字");
                                        });
        return t;
    }
    bool equals(const Condition& o) const override
    {
        auto* r = dynamic_cast<const TestRow*>(&o);
        // Only name and path count. Two rows that differ in password or level are equal, and the
        // import then treats the second as a repetition. A condition of another class makes the
        // cast null and is unequal.
        return r && r->name == name && r->path == path;
    }
    std::string name, path, password, level;
};

// The comma expression runs the registration for its effect and yields true, so the class is
// registered during static initialisation, before a test starts.
const bool test_row_registered = (register_record<TestRow>(), true);

// A small dialog kind built on the framework. The constructor fills the tab pointers, the column
// list and the row factory; the controller and the tests then work through those members.
class TestDialog : public ViewTaskDetail {
public:
    explicit TestDialog(QWidget* parent)
        : ViewTaskDetail(parent, QStringLiteral("测试任务"), QStringLiteral(":/images/pb_task.png"))
    {
        make_basic_tab();
        // Tabs are created with the dialog as their Qt parent, which deletes them, so none is
        // freed by hand.
        task_detail_tab = new TabTaskDetail(this);
        add_tab(task_detail_tab, QStringLiteral("任务明细"));
        call_pattern_tab = new TabCallPattern(this);
        add_tab(call_pattern_tab, QStringLiteral("调度设置"));
        proxy_tab = new TabProxy(this);
        add_tab(proxy_tab, QStringLiteral("代理设置"));
        // The order here is the column order: name 0, path 1, password 2, level 3. Each entry
        // pairs the field's key with its heading, and the import finds its columns by that
        // heading. The delete column, 4, is not listed because the model adds it.
        filter_view_header = {{"name", "名称", DelegateKind::None},
                              {"path", "路径", DelegateKind::Path},
                              {"password", "密码", DelegateKind::Password},
                              {"level", "级别", DelegateKind::None}};
        // Returns a new row on each call, so rows never share one object.
        condition_class = [] { return std::make_shared<TestRow>(); };
    }
};

class TestControl : public ControlTaskDetail {
public:
    using ControlTaskDetail::ControlTaskDetail;
    // Supplies the defaults when the dialog is opened without a task. The interval of 5 and the
    // end time 22:00 seen in the first test are not set here.
    void init_new_task() override
    {
        task->name = "测试任务";
        task->type = TaskTypePB;
        // A new task starts with an empty filter, not a null one, so there is a list for rows to
        // go into.
        task->filter = std::make_shared<Filter>();
    }
};

// The level stays empty, which the digits check accepts.
std::shared_ptr<TestRow> row(const std::string& name, const std::string& path = "", const std::string& password = "")
{
    auto r = std::make_shared<TestRow>();
    r->name = name;
    r->path = path;
    r->password = password;
    return r;
}

TaskPtr stored_task()
{
    auto t = std::make_shared<Task>();
    t->name = "已存任务";
    t->type = TaskTypePB;
    t->filter = std::make_shared<Filter>();
    t->filter->filter_conditions = {row("甲", "/a", "pass"), row("乙", "/b")};
    t->timer_param = std::make_shared<TimerParam>();
    t->timer_param->repeated_pattern = RepeatedPatternTimer;
    t->timer_param->interval = 30;
    t->timer_param->start_time = "09:15";
    t->timer_param->end_time = "18:00";
    // The task carries the proxy password encrypted, while the dialog's field shows it in plain
    // text; the tests check the change in both directions.
    t->proxy = std::make_shared<Proxy>("proxy.local", 3128, "DOM", "u", Crypt::encrypt("secret"));
    t->use_proxy = true;
    return t;
}

// The controller holds a raw pointer to the view. Declared second, it is destroyed first.
struct Opened {
    std::unique_ptr<TestDialog> view;
    std::unique_ptr<TestControl> control;
};

Opened open(const TaskPtr& task)
{
    Opened o;
    o.view = std::make_unique<TestDialog>(nullptr);
    o.control = std::make_unique<TestControl>(o.view.get(), task);
    // A separate step after construction, because a virtual call from the base constructor would
    // not reach TestControl::init_new_task().
    o.control->init();
    return o;
}

class TaskDetailTest : public ::testing::Test {
protected:
    // The import test passes bare names such as rows.csv, so they must resolve inside this
    // directory.
    TempDir dir_{true};
};

}  // namespace

TEST_F(TaskDetailTest, NewTaskGetsTheKindsDefaultsAndPacksTheWidgets)
{
    Opened d = open(nullptr);
    EXPECT_EQ(d.view->windowTitle(), "测试任务 - 新建任务");
    EXPECT_EQ(d.view->lnEdtTaskName->text(), "测试任务");
    TabCallPattern* s = d.view->call_pattern_tab;
    EXPECT_EQ(s->spnBxInterval->value(), 5);
    // The pattern's constant is used directly as the box's index, so the entries must stay in the
    // order of the constants.
    s->cmbBxRunPattern->setCurrentIndex(RepeatedPatternOnce);
    EXPECT_FALSE(s->spnBxInterval->isEnabled());
    EXPECT_FALSE(s->tmEdtStartTime->isEnabled());
    // A disabled field can still be set by code, and packing reads it all the same.
    s->spnBxInterval->setValue(12);
    s->tmEdtStartTime->setTime(QTime(7, 5));
    TaskPtr packed = d.control->pack_task();
    EXPECT_EQ(packed, d.control->pack_task());  // the same object every time
    EXPECT_EQ(packed->type, TaskTypePB);
    ASSERT_TRUE(packed->timer_param);
    EXPECT_EQ(packed->timer_param->repeated_pattern, RepeatedPatternOnce);
    EXPECT_EQ(packed->timer_param->interval, 12);  // kept although disabled
    EXPECT_EQ(packed->timer_param->start_time, "07:05");
    // The end time was not touched, so the default is packed.
    EXPECT_EQ(packed->timer_param->end_time, "22:00");
    EXPECT_FALSE(packed->use_proxy);
    EXPECT_FALSE(packed->proxy);
}

TEST_F(TaskDetailTest, EditingWorksOnACopy)
{
    TaskPtr stored = stored_task();
    Opened d = open(stored);
    EXPECT_EQ(d.view->windowTitle(), "已存任务 - 编辑任务");
    EXPECT_EQ(d.view->call_pattern_tab->cmbBxRunPattern->currentIndex(), RepeatedPatternTimer);
    EXPECT_TRUE(d.view->call_pattern_tab->tmEdtStartTime->isEnabled());
    // A timer task uses the start time but not the end; a once-only task, as in the test above,
    // has both interval and start disabled.
    EXPECT_FALSE(d.view->call_pattern_tab->tmEdtEndTime->isEnabled());
    EXPECT_EQ(d.view->proxy_tab->lnEdtProxyPassword->text(), "secret");
    EXPECT_TRUE(d.view->proxy_tab->grpBxProxy->isEnabled());
    d.control->model->add_filter_condition();
    d.control->model->copy_filter_condition(0);
    // the dialog is cancelled: the stored task is as it was
    ASSERT_EQ(stored->filter->filter_conditions.size(), 2u);
    // The copy grew from 2 rows to 4, by one new and one copied row, while the stored list still
    // has 2.
    EXPECT_EQ(d.control->model->rowCount(), 4);
    // The copy keeps the uuid, so an accepted edit can be matched with the task it came from.
    EXPECT_EQ(d.control->task->uuid, stored->uuid);
    // Compares pointers: the rows are cloned as well as the list, or a changed cell would show in
    // the stored task even after a cancel.
    EXPECT_NE(d.control->task->filter->filter_conditions[0], stored->filter->filter_conditions[0]);
}

TEST_F(TaskDetailTest, ProxyTabPacksAndDrops)
{
    Opened d = open(stored_task());
    d.view->proxy_tab->lnEdtProxyAddress->setText("other.proxy");
    d.view->proxy_tab->lnEdtProxyPassword->setText("新密码");
    TaskPtr packed = d.control->pack_task();
    ASSERT_TRUE(packed->proxy);
    EXPECT_EQ(packed->proxy->address, "other.proxy");
    // The packed value is encrypted, so it is decrypted for the comparison.
    EXPECT_EQ(Crypt::decrypt(packed->proxy->password), "新密码");
    d.view->proxy_tab->chkBxUseProxy->setChecked(false);
    EXPECT_FALSE(d.view->proxy_tab->grpBxProxy->isEnabled());
    // Packing fills the same task object again, so the proxy set by the first call has to be
    // removed, not just left unset.
    packed = d.control->pack_task();
    EXPECT_FALSE(packed->use_proxy);
    EXPECT_FALSE(packed->proxy);
}

TEST_F(TaskDetailTest, EndLabelShowsTheNextDay)
{
    Opened d = open(nullptr);
    TabCallPattern* s = d.view->call_pattern_tab;
    s->tmEdtStartTime->setTime(QTime(8, 0));
    s->tmEdtEndTime->setTime(QTime(8, 0));
    // An end equal to the start means a full day and falls on the next one; 09:00 after a start at
    // 08:00 is the same day, so the mark goes away.
    EXPECT_EQ(s->lblEndTime->text(), "截止时间 [次日]");
    s->tmEdtEndTime->setTime(QTime(9, 0));
    EXPECT_EQ(s->lblEndTime->text(), "截止时间");
}

TEST_F(TaskDetailTest, RequiredNameKeepsTheDialogOpen)
{
    Opened d = open(nullptr);
    d.view->lnEdtTaskName->clear();
    QString text;
    // Arranged before accept(), which does not return until the message box has been answered.
    answer_next_box(QMessageBox::Ok, &text);
    d.view->accept();
    EXPECT_EQ(text, "任务名称不能为空！");
    EXPECT_NE(d.view->result(), QDialog::Accepted);
    d.view->lnEdtTaskName->setText("好了");
    // No answer is arranged this time: with a name present the dialog closes without a box.
    d.view->accept();
    EXPECT_EQ(d.view->result(), QDialog::Accepted);
}

TEST_F(TaskDetailTest, ConditionTableRules)
{
    Opened d = open(stored_task());
    FilterConditionModel& m = *d.control->model;
    // Four listed columns plus the delete column.
    EXPECT_EQ(m.columnCount(), 5);
    EXPECT_EQ(m.headerData(0, Qt::Horizontal).toString(), "名称");
    EXPECT_EQ(m.headerData(4, Qt::Horizontal).toString(), "");
    EXPECT_EQ(m.headerData(0, Qt::Vertical).toInt(), 1);
    EXPECT_EQ(m.data(m.index(0, 2)).toString(), "XXXX");  // the password is masked
    // The display text is masked, while the user role gives the real value.
    EXPECT_EQ(m.data(m.index(0, 2), Qt::UserRole).toString(), "pass");

    // a refused value keeps the old one
    QString text;
    answer_next_box(QMessageBox::Ok, &text);
    // The name's check throws on empty text; the model shows the message, returns false and leaves
    // the cell alone.
    EXPECT_FALSE(m.setData(m.index(0, 0), QString()));
    EXPECT_EQ(text, "[名称]不能为空！");
    EXPECT_EQ(m.data(m.index(0, 0)).toString(), "甲");
    EXPECT_TRUE(m.setData(m.index(0, 1), "/new"));

    // copy inserts above, delete asks with the row number
    m.copy_filter_condition(1);
    ASSERT_EQ(m.rowCount(), 3);
    EXPECT_EQ(m.data(m.index(1, 0)).toString(), "乙");
    answer_next_box(QMessageBox::Yes, &text);
    m.delete_filter_condition(0);
    // Index 0 is asked about as row 1, matching the vertical header, which counts from 1.
    EXPECT_EQ(text, "确认删除第1行配置吗？");
    EXPECT_EQ(m.rowCount(), 2);
    m.delete_filter_condition(-1);  // no current row: nothing asked
    // There is no row 7 either, so the request is ignored and the count stays at 2.
    m.copy_filter_condition(7);
    EXPECT_EQ(m.rowCount(), 2);

    // only the delete column's header adds a row
    QHeaderView* header = d.view->task_detail_tab->tblVwFilterCondition->horizontalHeader();
    emit header->sectionClicked(0);
    EXPECT_EQ(m.rowCount(), 2);
    emit header->sectionClicked(4);
    EXPECT_EQ(m.rowCount(), 3);
}

TEST_F(TaskDetailTest, SearchSkipsPasswordsAndDoesNotWrap)
{
    auto t = stored_task();
    // The text occurs in cells (0, 0), (1, 1), (1, 2) and (2, 1). Since (1, 2) is a password,
    // three hits are left, and "/abc" shows that part of a cell is enough.
    t->filter->filter_conditions = {row("abc", "x"), row("b", "/abc", "abc"), row("zz", "abc")};
    Opened d = open(t);
    TabTaskDetail* tab = d.view->task_detail_tab;
    auto selected = [&] {
        auto list = tab->tblVwFilterCondition->selectionModel()->selectedIndexes();
        // With nothing selected the pair is (-1, -1), which no real cell can equal.
        return list.isEmpty() ? std::pair{-1, -1} : std::pair{list[0].row(), list[0].column()};
    };
    tab->search("abc", true);
    EXPECT_EQ(selected(), (std::pair{0, 0}));
    // With true the search begins at the top; with false it goes on behind the selected cell, so
    // the order of these calls matters.
    tab->search("abc", false);
    EXPECT_EQ(selected(), (std::pair{1, 1}));  // the password cell (1, 2) is skipped
    tab->search("abc", false);
    EXPECT_EQ(selected(), (std::pair{2, 1}));
    tab->search("abc", false);
    EXPECT_EQ(selected(), (std::pair{2, 1}));  // no further match: the selection stays
}

TEST_F(TaskDetailTest, ImportRules)
{
    Opened d = open(stored_task());
    FilterConditionModel& m = *d.control->model;
    QString text;
    answer_next_box(QMessageBox::Ok, &text);
    m.import_filter_condition("missing.csv");
    EXPECT_EQ(text, "文件[missing.csv]不存在.");

    // the header lacks 路径; an empty line and a repeated line are skipped
    dir_.write("rows.csv", "名称,其他\n丙,x\n,\n丙,y\n丁,z\n");
    answer_next_box(QMessageBox::Ok, &text);
    m.import_filter_condition("rows.csv");
    EXPECT_EQ(text, "读取配置明细成功!\n文件名：rows.csv");
    // The heading 其他 matches no column and is dropped, so "丙,x" and "丙,y" become the same row and
    // the second is skipped. Of the four lines, 丙 and 丁 remain, added to the two stored rows.
    ASSERT_EQ(m.rowCount(), 2 + 2);
    EXPECT_EQ(m.data(m.index(2, 0)).toString(), "丙");
    EXPECT_EQ(m.data(m.index(2, 1)).toString(), "");
    EXPECT_EQ(m.data(m.index(3, 0)).toString(), "丁");

    // a refused value on the third line keeps the two rows before it
    dir_.write("bad.csv", "名称,路径,级别\n戊,/e,1\n己,/f,2\n辛,/g,x\n庚,/h,3\n");
    answer_next_box(QMessageBox::Ok, &text);
    m.import_filter_condition("bad.csv");
    EXPECT_EQ(text, "读取配置明细失败！\n文件名：bad.csv");
    // Four rows plus 戊 and 己. The level x of 辛 fails the digits check and ends the import, so 庚
    // behind it is not added either.
    EXPECT_EQ(m.rowCount(), 6);

    // a line equal to a row already in the list is skipped
    dir_.write("same.csv", "名称,路径\n乙,/b\n");
    answer_next_box(QMessageBox::Ok, &text);
    m.import_filter_condition("same.csv");
    // The stored 乙 has the same name and path, which is what equals() compares.
    EXPECT_EQ(m.rowCount(), 6);
}

TEST_F(TaskDetailTest, DialogRunsAgainUntilTheCheckPasses)
{
    // A kind is a pair of factories, one for the view and one for its controller.
    // run_task_dialog() finds them by the task type.
    register_task_dialog(TaskTypePB, {[](QWidget* p) { return new TestDialog(p); },
                                      [](ViewTaskDetail* v, const TaskPtr& t) {
                                          return std::unique_ptr<ControlTaskDetail>(new TestControl(v, t));
                                      }});
    int shown = 0;
    // run_task_dialog() blocks until the dialog is done, so the test has to act from a timer that
    // fires inside its event loop.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = dynamic_cast<TestDialog*>(w);
            // Other top-level widgets, and a dialog that is not on screen at this tick, are passed
            // over.
            if (!dialog || !dialog->isVisible()) continue;
            ++shown;
            // The first showing enters 重名, which the check refuses. The second must still show
            // that text; it enters 新名, which passes, so the dialog is shown twice in all.
            if (shown == 1) dialog->lnEdtTaskName->setText("重名");
            else EXPECT_EQ(dialog->lnEdtTaskName->text(), "重名");  // the entry is kept
            if (shown == 2) dialog->lnEdtTaskName->setText("新名");
            dialog->accept();
            // One dialog per tick: after accept() the list of widgets may be out of date.
            return;
        }
    });
    timer->start(10);
    TaskPtr result = run_task_dialog(TaskTypePB, nullptr, nullptr, [](const Task& t) { return t.name != "重名"; });
    // The timer's function refers to local variables, so it must not fire after this point.
    timer->stop();
    delete timer;
    // The registry outlives the test; left in place, the entry would offer TestDialog to later
    // tests.
    task_dialog_kinds().erase(TaskTypePB);
    ASSERT_TRUE(result);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(result->name, "新名");
}
