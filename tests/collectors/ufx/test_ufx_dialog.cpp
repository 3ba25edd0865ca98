// The UFX task dialog driven through its widgets offscreen: defaults, packing, the stored
// task's implementation type and the switch between the two column sets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>

#include "collectors/ufx/filter_ufx.h"
#include "collectors/ufx/gui/ufx_dialog.h"
#include "collectors/ufx/ufx_kind.h"
#include "gui/condition_table.h"
#include "model/crypt.h"
#include "support/gui_helpers.h"
#include "support/temp_dir.h"

using namespace tavrin;
using tavrin::test::TempDir;

namespace {

// Builds the dialog's view and control around a task, or around none for a new one, and the tests
// then act on the widgets as a user would. Values set in the widgets and in the condition table's
// model come back through pack_task, which gives a task whose filter, client and rows are
// inspected. The column set depends on the chosen implementation type, so the tests compare header
// titles, row types and the position of the delete column together.
struct Dialog {
    explicit Dialog(const TaskPtr& task)
        : view(std::make_unique<ViewTaskDetailUFX>()), control(std::make_unique<ControlTaskDetailUFX>(view.get(), task))
    {
        control->init();
    }
    // The view is declared before the control because members are built in this order and the
    // control takes a pointer to the view. Destruction runs the other way, so the control is gone
    // before the view it points to.
    std::unique_ptr<ViewTaskDetailUFX> view;
    std::unique_ptr<ControlTaskDetailUFX> control;
};

// Reads the titles from the model in column order, including the empty title of the delete column,
// so a comparison also fixes the number of columns.
std::vector<std::string> headers(const FilterConditionModel& m)
{
    std::vector<std::string> out;
    for (int c = 0; c < m.columnCount(); ++c) out.push_back(m.headerData(c, Qt::Horizontal).toString().toStdString());
    return out;
}

// The position in this list is the column index used below: 0 is fund_no, 2 is asset_code and 7 is
// the target file. The delete column is not included; tests append an empty title for it.
const std::vector<std::string> asset_headers = {"fund_no",
                                                "fund_name",
                                                "asset_code",
                                                "asset_name",
                                                "capital_account_no",
                                                "capital_account_name",
                                                "capital_account_id",
                                                "目标文件名称"};

}  // namespace

TEST(UFXDialog, ANewTaskShowsItsDefaultsAndStoresWhatWasEntered)
{
    TempDir dir(true);
    // A null task opens the dialog for a new task.
    Dialog d(nullptr);
    ViewTaskDetailUFX& v = *d.view;
    EXPECT_EQ(v.windowTitle(), "UFX任务 - 新建任务");
    EXPECT_EQ(v.lnEdtTaskName->text(), "UFX任务");
    std::vector<std::string> tabs;
    for (int i = 0; i < v.tabWidget->count(); ++i) tabs.push_back(v.tabWidget->tabText(i).toStdString());
    EXPECT_EQ(tabs, (std::vector<std::string>{"基本信息", "任务明细", "调度设置", "高级选项"}));
    EXPECT_EQ(v.ufx_basic->lnEdtPassword->echoMode(), QLineEdit::Password);
    TabUFXAdvanced& a = *v.advanced_tab;
    EXPECT_TRUE(a.rdBtnAsset->isChecked());
    EXPECT_FALSE(a.types->chkBxRealdeal->isChecked() || a.types->chkBxHold->isChecked() ||
                 a.types->chkBxHisDeal->isChecked());
    EXPECT_FALSE(a.types->chkBxHisDeal->isEnabled());
    // The dialog is not shown in this test, so isVisible would be false for every widget; isHidden
    // tells whether this one was itself hidden.
    EXPECT_TRUE(a.files->cmbBxStartDay->isHidden());
    EXPECT_EQ(a.files->spnBxLimitPeriod->value(), 60);
    EXPECT_EQ(a.files->spnBxLimitPeriod->maximum(), 86400);
    EXPECT_EQ(a.files->cmbBxStartDay->count(), 10);
    auto expected = asset_headers;
    expected.push_back("");  // the delete buttons
    // Stops the test here when there is no model, since the next line dereferences it.
    ASSERT_TRUE(d.control->model);
    EXPECT_EQ(headers(*d.control->model), expected);

    v.lnEdtTaskName->setText("UFX成交");
    v.ufx_basic->lnEdtOperatorNo->setText("op01");
    v.ufx_basic->lnEdtPassword->setText("Ufx-pass-7");
    a.types->chkBxRealdeal->setChecked(true);
    a.files->lnEdtOutputPath->setText("/data/ufx");
    a.files->lnEdtPrefix->setText("P");
    a.files->lnEdtSuffix->setText("S");
    // Zero differs from the default of 60, and the check on limit_period below shows that it is
    // stored as 0 and not replaced by the default.
    a.files->spnBxLimitPeriod->setValue(0);
    FilterConditionModel& m = *d.control->model;
    m.add_filter_condition();
    // Edits go through the model with setData, as a cell editor would make them; a false result
    // means the cell refused the value.
    ASSERT_TRUE(m.setData(m.index(0, 0), "F1"));
    ASSERT_TRUE(m.setData(m.index(0, 2), "A1"));
    ASSERT_TRUE(m.setData(m.index(0, 7), "fund1"));
    TaskPtr packed = d.control->pack_task();
    EXPECT_EQ(packed->type, TaskTypeUFX);
    auto filter = std::dynamic_pointer_cast<FilterUFX>(packed->filter);
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->name, "UFX成交");
    EXPECT_TRUE(filter->real_deal);
    EXPECT_FALSE(filter->hold);
    EXPECT_EQ(filter->asset_account, UFXByAsset);
    EXPECT_EQ(filter->output_path, "/data/ufx");
    EXPECT_EQ(filter->start_day, 0);
    EXPECT_EQ(filter->prefix + filter->suffix, "PS");
    auto client = std::dynamic_pointer_cast<UFXClient>(filter->client);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->operator_no, "op01");
    // Compares the decrypted value, so the test does not depend on what the encrypted text looks
    // like; the next check makes sure that the plain password was not stored.
    EXPECT_EQ(Crypt::decrypt(client->password), "Ufx-pass-7");
    EXPECT_NE(client->password, "Ufx-pass-7");
    EXPECT_EQ(client->limit_period, 0);
    ASSERT_EQ(filter->filter_conditions.size(), 1u);
    auto row = std::dynamic_pointer_cast<ConditionUFXAsset>(filter->filter_conditions[0]);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->fund_no + row->asset_code + row->output_file, "F1A1fund1");

    // The XML is taken before the second dialog opens, so a change which that dialog made to the
    // shared task would show as a difference too. Equal text means that loading a task and packing
    // it untouched loses nothing that is serialized, the encrypted password included.
    const std::string stored = SerializeXML::dump({packed});
    Dialog again(packed);
    EXPECT_EQ(SerializeXML::dump({again.control->pack_task()}), stored);
}

TEST(UFXDialog, EveryColumnTitleIsShownWhole)
{
    TempDir dir(true);
    Dialog d(nullptr);
    d.view->resize(820, 460);
    d.view->show();
    // The detail tab is made current and pending events are processed, so that the table has its
    // real layout before section widths are measured.
    d.view->tabWidget->setCurrentWidget(d.view->task_detail_tab);
    QApplication::processEvents();
    QTableView* table = d.view->task_detail_tab->tblVwFilterCondition;
    QHeaderView* header = table->horizontalHeader();
    const QFontMetrics metrics(header->font());
    ASSERT_GT(table->model()->columnCount(), 1);
    // Stops one short of the column count because the last column holds the delete buttons and has
    // no title.
    for (int c = 0; c + 1 < table->model()->columnCount(); ++c) {
        const QString title = table->model()->headerData(c, Qt::Horizontal).toString();
        // Measures the title in the header's own font; a section narrower than this would cut the
        // text off.
        EXPECT_GE(header->sectionSize(c), metrics.horizontalAdvance(title)) << title.toStdString();
    }
}

TEST(UFXDialog, AStoredAccountTaskShowsItsColumnsAndAClickOnTheOtherTypeEmptiesTheTable)
{
    TempDir dir(true);
    auto task = std::make_shared<Task>();
    task->name = "按账户";
    task->type = TaskTypeUFX;
    task->timer_param = std::make_shared<TimerParam>();
    auto filter = std::make_shared<FilterUFX>();
    filter->asset_account = UFXByAccount;
    filter->his_deal = true;
    filter->start_day = 10;
    auto client = std::make_shared<UFXClient>();
    // The token is set only on the stored client, and it is compared again after packing to show
    // that editing the task does not drop it.
    client->user_token = "stored-token";
    client->limit_period = 30;
    filter->client = client;
    // Gives two rows, A with the target file accA and B with accB, so that emptying the table can
    // be seen as a change from 2 to 0.
    for (const char* no : {"A", "B"}) {
        auto row = std::make_shared<ConditionUFXAccount>();
        row->capital_account_no = no;
        row->output_file = std::string("acc") + no;
        filter->filter_conditions.push_back(row);
    }
    task->filter = filter;

    Dialog d(task);
    TabUFXAdvanced& a = *d.view->advanced_tab;
    EXPECT_TRUE(a.rdBtnAccount->isChecked());
    EXPECT_EQ(a.files->spnBxLimitPeriod->value(), 30);
    EXPECT_FALSE(a.files->cmbBxStartDay->isHidden());
    EXPECT_EQ(a.files->cmbBxStartDay->currentText(), "10");
    // This reference is used again after the type is switched, so the control must refill the same
    // model object and not replace it.
    FilterConditionModel& m = *d.control->model;
    EXPECT_EQ(headers(m), (std::vector<std::string>{"capital_account_no", "capital_account_name", "capital_account_id",
                                                    "目标文件名称", ""}));
    EXPECT_EQ(m.rowCount(), 2);
    QTableView* table = d.view->task_detail_tab->tblVwFilterCondition;
    // The account set has four data columns, 0 to 3, which puts the delete delegate on column 4.
    EXPECT_TRUE(dynamic_cast<ConditionDelegateDelete*>(table->itemDelegateForColumn(4)));

    // Uses click and not setChecked because only a click also emits the clicked signal, as a
    // user's action would.
    a.rdBtnAsset->click();
    // Account rows have no fund or asset fields and do not fit the new columns, so the switch
    // drops them.
    EXPECT_EQ(m.rowCount(), 0);
    auto expected = asset_headers;
    expected.push_back("");
    EXPECT_EQ(headers(m), expected);
    EXPECT_TRUE(dynamic_cast<ConditionDelegateDelete*>(table->itemDelegateForColumn(8)));
    // Column 4 is now capital_account_no, an ordinary text column; a delegate left over from the
    // account set would put a delete button there.
    EXPECT_FALSE(table->itemDelegateForColumn(4));
    m.add_filter_condition();
    TaskPtr packed = d.control->pack_task();
    auto packed_filter = std::static_pointer_cast<FilterUFX>(packed->filter);
    EXPECT_EQ(packed_filter->asset_account, UFXByAsset);
    ASSERT_EQ(packed_filter->filter_conditions.size(), 1u);
    // A row added after the switch must have the asset type, or the packed filter would mix its
    // type flag with rows of the other kind.
    EXPECT_TRUE(std::dynamic_pointer_cast<ConditionUFXAsset>(packed_filter->filter_conditions[0]));
    EXPECT_EQ(std::static_pointer_cast<UFXClient>(packed_filter->client)->user_token, "stored-token");
    // The historical deal box is still ticked at this point, so the stored start day of 10 is
    // kept.
    EXPECT_EQ(packed_filter->start_day, 10);

    // Unticking historical deals must hide both the start day box and its label.
    a.types->chkBxHisDeal->setChecked(false);
    EXPECT_TRUE(a.files->cmbBxStartDay->isHidden());
    EXPECT_TRUE(a.files->lblStartDay->isHidden());
}
