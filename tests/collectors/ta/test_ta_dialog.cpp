// The TA task dialog driven through its widgets offscreen: defaults, the interface tree and
// the order of ticking, the custodian by list position, and the interval the daily limit gives.
#include <gtest/gtest.h>

#include "collectors/ta/filter_ta.h"
#include "collectors/ta/gui/ta_dialog.h"
#include "collectors/ta/ta_kind.h"
#include "model/crypt.h"
#include "support/temp_dir.h"

using namespace tavrin;
using tavrin::test::read_all;
using tavrin::test::TempDir;

namespace {

// Builds the TA task dialog without showing it, changes its widgets and looks at the task that
// pack_task returns. A Root has to exist before a Dialog, because it puts the interface list in
// place from which the tree is filled. A null task gives a new task with defaults, a given one
// fills the widgets from its stored values. Packing, opening the result in a second Dialog and
// packing again must give the same XML.
struct Dialog {
    explicit Dialog(const TaskPtr& task)
        : view(std::make_unique<ViewTaskDetailTA>()), control(std::make_unique<ControlTaskDetailTA>(view.get(), task))
    {
        control->init();
    }
    // The control holds a raw pointer to the view, so the view is declared first: it is built
    // before the control and destroyed after it.
    std::unique_ptr<ViewTaskDetailTA> view;
    std::unique_ptr<ControlTaskDetailTA> control;
};

struct Root {
    TempDir dir{true};
    Root()
    {
        dir.write("config/TA/ta_api_zxtg.json",
                  read_all(std::string(TAVRIN_SOURCE_DIR) + "/config/TA/ta_api_zxtg.json"));
    }
};

// Searches all levels of the tree and returns the first exact match, or null if there is none.
QTreeWidgetItem* item_named(QTreeWidget* tree, const QString& name)
{
    auto found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

}  // namespace

TEST(TADialog, ANewTaskKeepsTheInterfacesInTheOrderTheyWereTicked)
{
    Root root;
    Dialog d(nullptr);
    ViewTaskDetailTA& v = *d.view;
    EXPECT_EQ(v.windowTitle(), "TA任务 - 新建任务");
    std::vector<std::string> tabs;
    for (int i = 0; i < v.tabWidget->count(); ++i) tabs.push_back(v.tabWidget->tabText(i).toStdString());
    EXPECT_EQ(tabs, (std::vector<std::string>{"基本信息", "调度设置", "高级选项"}));
    EXPECT_EQ(v.ta_basic->spnBxRateLimitDay->value(), 50);
    EXPECT_EQ(v.ta_basic->spnBxRateLimitSecond->value(), 1);
    EXPECT_EQ(v.ta_basic->lnEdtConsumerAuth->echoMode(), QLineEdit::PasswordEchoOnEdit);
    // The item data at position 3 is 4, yet the task packed below stores ta_type 3: what is saved
    // is the list position, not this data.
    EXPECT_EQ(v.ta_basic->cmbBxTAType->itemData(3).toInt(), 4);
    // the daily limit holds from the start: 07:00 to 22:00 in 50 calls
    EXPECT_EQ(v.call_pattern_tab->spnBxInterval->value(), 18);
    EXPECT_EQ(d.control->pack_task()->timer_param->interval, 18);
    // The interval follows from the daily limit, so it stays locked whichever run pattern is
    // chosen.
    for (int pattern = 0; pattern < v.call_pattern_tab->cmbBxRunPattern->count(); ++pattern) {
        v.call_pattern_tab->cmbBxRunPattern->setCurrentIndex(pattern);
        EXPECT_FALSE(v.call_pattern_tab->spnBxInterval->isEnabled()) << pattern;
    }

    QTreeWidget* tree = v.advanced_tab->tVtaApi;
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "中信证券托管API");
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 3);
    QTreeWidgetItem* dividend = item_named(tree, "分红明细查询");
    ASSERT_TRUE(dividend);
    EXPECT_FALSE(dividend->flags() & Qt::ItemIsEnabled);
    EXPECT_FALSE(dividend->flags() & Qt::ItemIsUserCheckable);
    // setCheckState emits itemChanged as a click would. Three interfaces are ticked and the second
    // is taken out again, so the packed list must close the gap and keep the first and third in
    // order.
    item_named(tree, "基金净值查询")->setCheckState(0, Qt::Checked);
    item_named(tree, "份额余额查询")->setCheckState(0, Qt::Checked);
    item_named(tree, "交易确认查询")->setCheckState(0, Qt::Checked);
    item_named(tree, "份额余额查询")->setCheckState(0, Qt::Unchecked);

    v.ta_basic->cmbBxTAType->setCurrentIndex(3);
    v.ta_basic->lnEdtUrl->setText("https://ta.example/gw");
    v.ta_basic->lnEdtConsumerAuth->setText("Ta-key-1");
    TaskPtr packed = d.control->pack_task();
    auto filter = std::dynamic_pointer_cast<FilterTA>(packed->filter);
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->query_api, (std::vector<std::string>{"基金净值查询", "交易确认查询"}));
    auto client = std::dynamic_pointer_cast<ClientZXTG>(filter->client);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->ta_type, 3);
    EXPECT_EQ(Crypt::decrypt(client->consumer_auth), "Ta-key-1");
    EXPECT_EQ(SerializeXML::dump({packed}).find("Ta-key-1"), std::string::npos);

    Dialog again(packed);
    EXPECT_EQ(again.view->ta_basic->cmbBxTAType->currentText(), "中信建投");
    std::vector<std::string> ticked;
    // The names are gathered in the order of this loop, so this shows which boxes are ticked but
    // not the order of ticking. That order is covered by the XML comparison at the end.
    for (const char* name : {"份额余额查询", "份额变动查询", "基金净值查询", "交易确认查询"})
        if (item_named(again.view->advanced_tab->tVtaApi, name)->checkState(0) == Qt::Checked) ticked.push_back(name);
    EXPECT_EQ(ticked, (std::vector<std::string>{"基金净值查询", "交易确认查询"}));
    EXPECT_EQ(again.view->advanced_tab->tVtaApi->topLevelItem(0)->childCount(), 3);  // every group once
    EXPECT_EQ(SerializeXML::dump({again.control->pack_task()}), SerializeXML::dump({packed}));
}

TEST(TADialog, TheDailyLimitSetsTheInterval)
{
    Root root;
    auto task = std::make_shared<Task>();
    task->name = "TA份额";
    task->type = TaskTypeTA;
    task->timer_param = std::make_shared<TimerParam>();
    auto filter = std::make_shared<FilterTA>();
    auto client = std::make_shared<ClientZXTG>();
    client->ta_type = 2;
    filter->client = client;
    task->filter = filter;
    Dialog d(task);
    EXPECT_EQ(d.view->ta_basic->cmbBxTAType->currentText(), "招商托管");
    TabCallPattern& tab = *d.view->call_pattern_tab;
    // The interval is the span in minutes divided by the calls per day: 22:00 to 06:00 is 480
    // minutes, and 480 / 48 = 10. An end equal to the start counts as the next day, so 1440 / 24 =
    // 60. The rows share one dialog and depend on their order, as the last one expects the 60 left
    // by the row before it.
    struct Case {
        const char* start;
        const char* end;
        int per_day;
        int interval;
        const char* label;
    } cases[] = {
        {"07:00", "22:00", 50, 18, "截止时间"},
        {"22:00", "06:00", 48, 10, "截止时间 [次日]"},
        {"09:00", "09:00", 24, 60, "截止时间 [次日]"},
        {"08:00", "09:00", 0, 60, "截止时间"},  // no limit: the interval keeps its value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        d.view->ta_basic->spnBxRateLimitDay->setValue(c.per_day);
        tab.tmEdtStartTime->setTime(QTime::fromString(c.start, "HH:mm"));
        tab.tmEdtEndTime->setTime(QTime::fromString(c.end, "HH:mm"));
        // Called directly once all three inputs are set, so the result does not hang on which
        // widget signal came last.
        d.view->rate_limit();
        EXPECT_EQ(tab.spnBxInterval->value(), c.interval);
        EXPECT_EQ(tab.lblEndTime->text(), c.label);
        EXPECT_FALSE(tab.spnBxInterval->isEnabled());
    }
}
