// The EQD task dialog driven through its widgets offscreen: defaults, packing, and a stored
// task whose login token is dropped on OK.
#include <gtest/gtest.h>

#include "collectors/eqd/eqd_kind.h"
#include "collectors/eqd/filter_eqd.h"
#include "collectors/eqd/gui/eqd_dialog.h"
#include "model/crypt.h"
#include "support/temp_dir.h"

using namespace tavrin;
using tavrin::test::TempDir;

namespace {

// The control is given a raw pointer to the view, so the view has to exist first and go last.
// Members are built in declaration order and destroyed in reverse, which holds only while view
// stays declared above control.
struct Dialog {
    explicit Dialog(const TaskPtr& task)
        : view(std::make_unique<ViewTaskDetailEQD>()), control(std::make_unique<ControlTaskDetailEQD>(view.get(), task))
    {
        control->init();
    }
    std::unique_ptr<ViewTaskDetailEQD> view;
    std::unique_ptr<ControlTaskDetailEQD> control;
};

}  // namespace

TEST(EQDDialog, ANewTaskShowsItsDefaultsAndStoresWhatWasEntered)
{
    TempDir dir(true);
    Dialog d(nullptr);
    ViewTaskDetailEQD& v = *d.view;
    EXPECT_EQ(v.windowTitle(), "EQD任务 - 新建任务");
    EXPECT_EQ(v.lnEdtTaskName->text(), "EQD任务");
    std::vector<std::string> tabs;
    for (int i = 0; i < v.tabWidget->count(); ++i) tabs.push_back(v.tabWidget->tabText(i).toStdString());
    EXPECT_EQ(tabs, (std::vector<std::string>{"基本信息", "调度设置", "高级选项"}));
    EXPECT_EQ(v.spnBxTimeout->value(), 60);
    EXPECT_EQ(v.spnBxTimeout->maximum(), 900);
    EXPECT_EQ(v.lnEdtPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(v.advanced_tab->files->spnBxLimitPeriod->value(), 60);
    EXPECT_FALSE(v.advanced_tab->types->chkBxHisDeal->isEnabled());
    // isHidden() reports the widget's own hide flag, so it tells the truth even though the dialog
    // is never shown on a screen; isVisible() would be false for every widget here.
    EXPECT_TRUE(v.advanced_tab->files->cmbBxStartDay->isHidden());
    EXPECT_EQ(d.control->model, nullptr);  // no condition tab

    v.lnEdtUrl->setText("https://eqd.example/gw");
    v.lnEdtUserName->setText("eqd.user");
    v.lnEdtPassword->setText("Eqd-pass-1");
    // Zero differs from the default of 60 and must come back as 0 below, so it may not be taken
    // for "not set".
    v.spnBxTimeout->setValue(0);
    v.advanced_tab->types->chkBxHold->setChecked(true);
    v.advanced_tab->files->lnEdtOutputPath->setText("/data/eqd");
    v.advanced_tab->files->spnBxLimitPeriod->setValue(2);
    TaskPtr packed = d.control->pack_task();
    EXPECT_EQ(packed->type, TaskTypeEQD);
    auto filter = std::dynamic_pointer_cast<FilterEQD>(packed->filter);
    ASSERT_TRUE(filter);
    EXPECT_TRUE(filter->hold);
    EXPECT_FALSE(filter->real_deal);
    EXPECT_EQ(filter->output_path, "/data/eqd");
    auto client = std::dynamic_pointer_cast<EQDClient>(filter->client);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->url, "https://eqd.example/gw");
    EXPECT_EQ(client->user_name, "eqd.user");
    // The packed password is compared after decrypting it; the search through the serialised text
    // further down proves that the plain password isn't stored.
    EXPECT_EQ(Crypt::decrypt(client->password), "Eqd-pass-1");
    EXPECT_EQ(client->timeout, 0);
    EXPECT_EQ(client->limit_period, 2);
    const std::string stored = SerializeXML::dump({packed});
    EXPECT_EQ(stored.find("Eqd-pass-1"), std::string::npos);
    // Opening the packed task in a second dialog and packing it without an edit must give the same
    // XML, so loading and packing may not alter any serialised value.
    Dialog again(packed);
    EXPECT_EQ(SerializeXML::dump({again.control->pack_task()}), stored);
}

TEST(EQDDialog, OKOnAStoredTaskDropsItsTokenAndHistoryShowsTheStartDay)
{
    TempDir dir(true);
    auto task = std::make_shared<Task>();
    task->name = "EQD持仓";
    task->type = TaskTypeEQD;
    task->timer_param = std::make_shared<TimerParam>();
    auto filter = std::make_shared<FilterEQD>();
    filter->his_deal = true;
    filter->start_day = 5;
    auto client = std::make_shared<EQDClient>();
    // The token must be gone after packing, while the user name set beside it has to survive;
    // together they show that only the login state is dropped.
    client->authorization = "Bearer stored-token";
    client->user_name = "u";
    filter->client = client;
    task->filter = filter;
    Dialog d(task);
    EXPECT_EQ(d.view->windowTitle(), "EQD持仓 - 编辑任务");
    EXPECT_FALSE(d.view->advanced_tab->files->cmbBxStartDay->isHidden());
    EXPECT_EQ(d.view->advanced_tab->files->cmbBxStartDay->currentText(), "5");
    TaskPtr packed = d.control->pack_task();
    auto packed_client =
        std::static_pointer_cast<EQDClient>(std::static_pointer_cast<FilterEQD>(packed->filter)->client);
    EXPECT_EQ(packed_client->authorization, "");
    EXPECT_EQ(packed_client->user_name, "u");
    EXPECT_EQ(std::static_pointer_cast<FilterEQD>(packed->filter)->start_day, 5);
    // Clearing the box must hide the start day label at once, with no packing in between.
    d.view->advanced_tab->types->chkBxHisDeal->setChecked(false);
    EXPECT_TRUE(d.view->advanced_tab->files->lblStartDay->isHidden());
}
