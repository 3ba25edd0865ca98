// The data-masking task dialog with its security pool tab, and the deep-mask dialog, driven
// through their widgets offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "collectors/data_mask/data_mask_kind.h"
#include "collectors/data_mask/deep_mask.h"
#include "collectors/data_mask/gui/data_mask_dialog.h"
#include "collectors/data_mask/gui/deep_mask_dialog.h"
#include "collectors/data_mask/vtable_fixture.h"
#include "gui/condition_table.h"
#include "support/gui_helpers.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/codec.h"
#include "util/fs.h"

using namespace tavrin;
using namespace tavrin::test::vtable;
using tavrin::test::answer_next_box;
using tavrin::test::LogCapture;
using tavrin::test::read_all;
using tavrin::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Builds the task dialog the way these tests use it. A null task opens it for a new task, any
// other task is loaded for editing.
struct Dialog {
    explicit Dialog(const TaskPtr& task)
        : view(std::make_unique<ViewTaskDetailDataMask>()),
          control(std::make_unique<ControlTaskDetailDataMask>(view.get(), task))
    {
        // Run as a second step after construction, when both members exist.
        control->init();
    }
    // Declared before the control, which is built from a pointer to this view. Members are
    // destroyed in reverse order, so the control goes first and never outlives the view it points
    // to.
    std::unique_ptr<ViewTaskDetailDataMask> view;
    std::unique_ptr<ControlTaskDetailDataMask> control;
};

// Holds the file's exact text, header and CRLF included, because the tests compare the saved pool
// byte by byte with this text plus the line they added.
const std::string pool_csv = "证券代码,证券简称,到期日期,科目名称\r\nB1,假债一,20300101,债券投资\r\n";

// A row over "in" with two tables, and a pool with enough bonds and funds.
std::shared_ptr<ConditionDataMask> prepared_row(const TempDir& dir)
{
    // Builds a pool of 30 bonds, 10 funds and no stocks, and leaves the dates empty. The pool
    // belongs to the temp folder, so a test must create its TempDir before it calls this.
    std::string csv = "证券代码,证券简称,到期日期,科目名称\n";
    for (int i = 0; i < 30; ++i) csv += "B" + std::to_string(i) + ",假债" + std::to_string(i) + ",,债券投资\n";
    for (int i = 0; i < 10; ++i) csv += "F" + std::to_string(i) + ",假基金" + std::to_string(i) + ",,基金投资\n";
    dir.write("config/data_mask/security_pool.csv", encode_text(csv, "GB18030", true));
    fs::create_directories(dir.path() / "in");
    // The two files differ in the date at the end of their names. The dialog later lists these
    // dates, and 20210128 comes first.
    write_table(dir.file("in/估值表_20210127.xls"), table_rows());
    write_table(dir.file("in/估值表_20210128.xls"), table_rows());
    auto row = std::make_shared<ConditionDataMask>();
    row->input_path = "in";
    row->input_file = "估值表";
    row->output_path = "out";
    row->output_file = "模拟估值表";
    return row;
}

// These tests take the product whose original_symbol is "*" for the genuine one; the comparison
// adds 1 for each such product.
int genuine_count(const ProductModel& m)
{
    int n = 0;
    for (const auto& p : m.products) n += p->original_symbol == "*";
    return n;
}

}  // namespace

// Follows the pool file through four stages: missing, changed but cancelled, changed and saved,
// and a line deleted. Each stage opens its own dialog or goes on with the last one, and the file
// on disk is compared after the first three.
TEST(DataMaskDialog, ThePoolTabShowsAndWritesThePoolFile)
{
    TempDir dir(true);
    {
        // Capturing has to start before the dialog is built, because opening it is what reports
        // the missing pool file.
        LogCapture logs;
        Dialog d(nullptr);
        EXPECT_EQ(d.view->windowTitle(), "数据混淆任务 - 新建任务");
        ASSERT_EQ(d.view->tabWidget->count(), 4);
        EXPECT_EQ(d.view->tabWidget->tabText(3), "证券池");
        EXPECT_EQ(d.view->security_pool_tab->model->columnCount(), 0);
        EXPECT_TRUE(logs.contains(log4cplus::ERROR_LOG_LEVEL,
                                  "证券池文件丢失：" + dir.file("config/data_mask/security_pool.csv")));
        // pack_task does more than collect the task: it also saves the pool tab. With no pool
        // loaded there are no columns, and writing then would create an empty file.
        d.control->pack_task();
        EXPECT_FALSE(fs::exists(dir.path() / "config/data_mask/security_pool.csv"));  // no columns: nothing written
    }
    dir.write("config/data_mask/security_pool.csv", encode_text(pool_csv, "GB18030", true));
    {
        // a line added and typed into, then Cancel: the file stays as it was
        Dialog d(nullptr);
        d.view->security_pool_tab->pshBtnAddSecurity->click();
        d.view->reject();
    }
    EXPECT_EQ(read_all(dir.path() / "config/data_mask/security_pool.csv"), encode_text(pool_csv, "GB18030", true));

    Dialog d(nullptr);
    SecurityPoolModel& m = *d.view->security_pool_tab->model;
    ASSERT_EQ(m.columnCount(), 4);
    EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), "证券简称");
    EXPECT_EQ(m.headerData(0, Qt::Vertical).toInt(), 1);
    EXPECT_EQ(m.data(m.index(0, 1)).toString(), "假债一");
    // "删除" without a current line does nothing
    d.view->security_pool_tab->pshBtnDelRecord->click();
    // No answer to a message box has been prepared here, so the button must return without asking.
    EXPECT_EQ(m.rowCount(), 1);
    d.view->security_pool_tab->pshBtnAddSecurity->click();
    ASSERT_EQ(m.rowCount(), 2);
    m.setData(m.index(1, 0), "B2");
    // The comma inside the value forces quoting on save: the line becomes B2,"新,债",, with the two
    // untouched columns empty. Without quotes it would read back with one field too many.
    m.setData(m.index(1, 1), "新,债");
    d.view->lnEdtTaskName->setText("混淆");
    TaskPtr t = d.control->pack_task();
    EXPECT_EQ(t->type, TaskTypeDataMask);
    EXPECT_EQ(t->filter->name, "混淆");
    EXPECT_EQ(read_all(dir.path() / "config/data_mask/security_pool.csv"),
              encode_text(pool_csv + "B2,\"新,债\",,\r\n", "GB18030", true));

    // "删除" of the current line after Yes
    d.view->security_pool_tab->tbVwMixFile->setCurrentIndex(m.index(0, 0));
    QString text;
    answer_next_box(QMessageBox::Yes, &text);
    d.view->security_pool_tab->pshBtnDelRecord->click();
    EXPECT_EQ(text, "确认删除第1行配置吗？");
    ASSERT_EQ(m.rowCount(), 1);
    EXPECT_EQ(m.data(m.index(0, 0)).toString(), "B2");
}

TEST(DataMaskDialog, EveryRowHasASettingsButtonThatOpensTheDeepMaskDialog)
{
    TempDir dir(true);
    auto task = std::make_shared<Task>();
    task->name = "混淆";
    task->type = TaskTypeDataMask;
    task->filter = std::make_shared<FilterDataMask>();
    task->filter->filter_conditions = {prepared_row(dir)};
    task->timer_param = std::make_shared<TimerParam>();
    Dialog d(task);
    d.view->show();
    d.view->tabWidget->setCurrentWidget(d.view->task_detail_tab);
    // Showing the dialog, switching to the tab and processing events come before the button is
    // looked up, so the table is on screen with its cell widgets.
    QApplication::processEvents();
    QTableView* table = d.view->task_detail_tab->tblVwFilterCondition;
    const int column = 5;
    EXPECT_EQ(table->model()->headerData(column, Qt::Horizontal).toString(), "深度脱敏");
    EXPECT_EQ(table->model()->data(table->model()->index(0, column)).toString(), "");
    auto* button = qobject_cast<QPushButton*>(table->indexWidget(table->model()->index(0, column)));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->objectName(), "pshBtnAdvanced");
    EXPECT_EQ(button->text(), "设置");
    QString seen;
    // Queued before the click because the settings dialog is modal: click returns only once it is
    // closed. The timer fires inside that dialog's event loop, finds it among the visible
    // top-level windows, reads the name and accepts it.
    QTimer::singleShot(50, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* deep = qobject_cast<ViewDeepMask*>(w); deep && deep->isVisible()) {
                seen = deep->lnEdtName->text();
                deep->accept();
            }
    });
    button->click();
    // The name field was filled from the row's output_file, as the row had no deep-mask settings
    // yet.
    EXPECT_EQ(seen, "模拟估值表");
    // OK gave the row its settings
    auto row = std::dynamic_pointer_cast<ConditionDataMask>(d.control->model->filter_conditions[0]);
    ASSERT_TRUE(row->deep_mask);
    EXPECT_EQ(row->deep_mask->name, "模拟估值表");
}

TEST(DeepMaskDialog, ARowWithoutSettingsOpensWithTheDefaults)
{
    TempDir dir(true);
    auto row = prepared_row(dir);
    ViewDeepMask view;
    ControlDeepMask control(&view, row);
    EXPECT_EQ(view.windowTitle(), "深度脱敏");
    EXPECT_EQ(view.lnEdtName->text(), "模拟估值表");
    // With no stored settings the dialog offers 5 products with 3 bonds, 2 funds and 0 stocks, and
    // takes its name from the row's output_file.
    EXPECT_EQ(view.spnBxFakeNum->value(), 5);
    EXPECT_EQ(view.spnBxFakeNumBond->value(), 3);
    EXPECT_EQ(view.spnBxFakeNumFund->value(), 2);
    EXPECT_EQ(view.spnBxFakeNumStock->value(), 0);
    EXPECT_EQ(view.product_model->headerData(0, Qt::Horizontal).toString(), "名称");
    EXPECT_EQ(view.product_model->headerData(1, Qt::Horizontal).toString(), "");

    // An empty name stops the simulation with a message before a product is made.
    view.lnEdtName->clear();
    QString text;
    answer_next_box(QMessageBox::Ok, &text);
    view.pshBtnFake->click();
    EXPECT_EQ(text, "请输入模拟名称");
    EXPECT_EQ(view.product_model->rowCount(), 0);
}

// The cases run in order on the same row and folder, each adding to the one before. The second
// writes a pool again, so that the check for an empty pool passes and the missing input folder is
// what stops the simulation.
TEST(DeepMaskDialog, SimulateRefusesWithAnEmptyPoolOrWithoutItsInputFolder)
{
    TempDir dir(true);
    auto row = prepared_row(dir);
    struct Case {
        std::function<void()> spoil;
        std::string message;  // "{dir}" stands for the folder
    } cases[] = {
        {[&] { fs::remove(dir.path() / "config/data_mask/security_pool.csv"); },
         "证券池为空，无法模拟。请先在“证券池”页添加证券。"},
        {[&] {
             dir.write("config/data_mask/security_pool.csv",
                       encode_text("证券代码,证券简称\nB1,假债1\n", "GB18030", true));
             row->input_path = "gone";
         },
         "输入文件夹不存在：{dir}/gone"},
    };
    for (auto& c : cases) {
        c.spoil();
        // The pool is shared state outside the dialogs. It is reset after each change of its file,
        // so that the next dialog does not work with entries from before.
        SecurityPool::reset();
        std::string expected = c.message;
        // 5 is the length of "{dir}". The first message has no placeholder and is left as it is.
        if (size_t at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, dir.str());
        ViewDeepMask view;
        ControlDeepMask control(&view, row);
        view.lnEdtName->setText("产品A");
        QString text;
        answer_next_box(QMessageBox::Ok, &text);
        view.pshBtnFake->click();
        EXPECT_EQ(text.toStdString(), expected);
        EXPECT_EQ(view.product_model->rowCount(), 0);  // no product made
    }
    // Clears the shared pool once more, so that its entries do not carry over into the next test.
    SecurityPool::reset();
}

TEST(DeepMaskDialog, SimulateCreatesTheProductsOnceAndDrawsTheirMapsAnewEachTime)
{
    TempDir dir(true);
    SecurityPool::reset();
    auto row = prepared_row(dir);
    ViewDeepMask view;
    ControlDeepMask control(&view, row);
    view.lnEdtName->setText("产品A");
    view.spnBxFakeNum->setValue(3);
    view.pshBtnFake->click();
    ProductModel& products = *view.product_model;
    ASSERT_EQ(products.rowCount(), 3);
    EXPECT_EQ(products.data(products.index(0, 0)).toString(), "产品A-1");
    EXPECT_EQ(products.data(products.index(2, 0)).toString(), "产品A-3");
    EXPECT_EQ(genuine_count(products), 1);
    // The genuine product's place in the list is not assumed, so its name is looked up and
    // compared again after the second simulation.
    const std::string genuine = [&] {
        for (const auto& p : products.products)
            if (p->original_symbol == "*") return p->name;
        return std::string();
    }();

    // a simulated product shows its dates newest first and its bonds and funds; no stocks
    int simulated = products.products[0]->original_symbol == "*" ? 1 : 0;
    // Selecting a product is what fills the date list and the three pair tables, so this has to
    // come before their row counts are read.
    view.tbVwProducts->setCurrentIndex(products.index(simulated, 0));
    ASSERT_EQ(view.date_model->rowCount(), 2);
    EXPECT_EQ(view.date_model->data(view.date_model->index(0, 0)).toString(), "20210128");
    EXPECT_EQ(view.fake_tabs[0]->model->rowCount(), 3);
    EXPECT_EQ(view.fake_tabs[1]->model->rowCount(), 1);
    EXPECT_EQ(view.fake_tabs[2]->model->rowCount(), 0);
    EXPECT_EQ(view.fake_tabs[0]->model->headerData(2, Qt::Horizontal).toString(), "目标代码");
    // A copy, not a reference: the second simulation replaces the model's pairs, and the old
    // targets are needed for comparison.
    const auto first_targets = view.fake_tabs[0]->model->pairs;
    const std::string map_file = products.products[static_cast<size_t>(simulated)]->map_file();
    // The map file exists as soon as the simulation ends, before OK is pressed.
    EXPECT_TRUE(fs::exists(fs_path(map_file)));

    // a second "模拟": the same products and genuine one, maps drawn anew (the pool hands out new entries)
    view.pshBtnFake->click();
    ASSERT_EQ(products.rowCount(), 3);
    EXPECT_EQ(genuine_count(products), 1);
    for (const auto& p : products.products) {
        if (p->original_symbol == "*") {
            EXPECT_EQ(p->name, genuine);
        }
    }
    // Selected again to show the newly drawn map of the same product.
    view.tbVwProducts->setCurrentIndex(products.index(simulated, 0));
    ASSERT_EQ(view.fake_tabs[0]->model->rowCount(), 3);
    // Each new target is compared with every old one, not just with the one in its own row, so a
    // mere reshuffle of the first draw would fail too.
    for (const auto& [from, to] : view.fake_tabs[0]->model->pairs)
        for (const auto& [old_from, old_to] : first_targets) EXPECT_FALSE(to == old_to);

    // OK writes the settings into the row; a new dialog shows them with the maps from their files
    view.accept();
    ASSERT_TRUE(row->deep_mask);
    EXPECT_EQ(row->deep_mask->fake_num, 3);
    EXPECT_EQ(row->deep_mask->fake_products.size(), 3u);
    // Counts are stored as text, and a category with count 0 is stored as well. That matters on
    // reading, where a category missing from the map counts as 0, not as its default.
    EXPECT_EQ(row->deep_mask->fake_num_map, (Map{{"债券投资", "3"}, {"基金投资", "2"}, {"股票投资", "0"}}));
    ViewDeepMask again;
    ControlDeepMask again_control(&again, row);
    again.tbVwProducts->setCurrentIndex(again.product_model->index(simulated, 0));
    EXPECT_EQ(again.date_model->rowCount(), 2);
}

TEST(DeepMaskDialog, CancelLeavesTheRowsProductsAsTheyWere)
{
    TempDir dir(true);
    auto row = prepared_row(dir);
    row->deep_mask = std::make_shared<ConditionDataMaskDeepMask>();
    auto p = std::make_shared<FakeProduct>();
    p->name = "产品A-1";
    row->deep_mask->fake_products = {p};
    row->deep_mask->fake_num = 1;
    row->deep_mask->fake_num_map = {{"债券投资", "1"}};
    ViewDeepMask view;
    ControlDeepMask control(&view, row);
    // The stored count replaces the default of 3. The defaults apply only to a row without
    // settings.
    EXPECT_EQ(view.spnBxFakeNumBond->value(), 1);
    EXPECT_EQ(view.spnBxFakeNumFund->value(), 0);  // missing from the stored counts
    ASSERT_EQ(view.product_model->rowCount(), 1);
    // The edit goes through the dialog's model. If the dialog shared its product objects with the
    // row, the new name would already be in the row and Cancel could not take it back.
    view.product_model->setData(view.product_model->index(0, 0), "改名");
    view.reject();
    EXPECT_EQ(row->deep_mask->fake_products[0]->name, "产品A-1");
}
