/*
 * Builds the CSTP task form and moves its values between the widgets and the FilterCSTP held by a
 * task. The view's unpack_task fills the widgets from a task and pack_task writes them back, each
 * leaving the common fields to the base class. The controller prepares a new task with a filter of
 * this type, and register_dialog_cstp ties view and controller to the CSTP task type.
 */
#include "collectors/cstp/gui/cstp_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>

#include "collectors/cstp/cstp_kind.h"
#include "collectors/cstp/filter_cstp.h"

#include "util/log.h"
#include "util/text.h"

namespace tavrin {

ViewTaskDetailCSTP::ViewTaskDetailCSTP(QWidget* parent)
    : ViewTaskDetail(parent, QStringLiteral("CSTP任务"), QStringLiteral(":/images/pb_task.png"))
{
    // Has to come first: the group box below takes basic_tab as its parent and is placed in the
    // layout returned here.
    QGridLayout* top = make_basic_tab();
    lnEdtTaskName->setText(QStringLiteral("CSTP任务"));
    grpBxBasic = new QGroupBox(QStringLiteral("CSTP客户端配置"), basic_tab);
    grpBxBasic->setObjectName(QStringLiteral("grpBxBasic"));
    auto* grid = new QGridLayout(grpBxBasic);
    grid->setObjectName(QStringLiteral("gridLayout"));
    // Captures grpBxBasic and grid by reference, so both must be set before the first call.
    auto label = [&](const char* name, const QString& text, int row, int col) {
        auto* l = new QLabel(text, grpBxBasic);
        l->setObjectName(QString::fromLatin1(name));
        grid->addWidget(l, row, col);
    };
    label("lblInputPath", QStringLiteral("CSTP路径"), 0, 0);
    lnEdtInputPath = new PathBrowser(grpBxBasic);
    lnEdtInputPath->setObjectName(QStringLiteral("lnEdtInputPath"));
    grid->addWidget(lnEdtInputPath, 0, 1);
    chkBxAddDateSuffix = new QCheckBox(QStringLiteral("文件名后添加日期后缀"), grpBxBasic);
    chkBxAddDateSuffix->setObjectName(QStringLiteral("chkBxAddDateSuffix"));
    grid->addWidget(chkBxAddDateSuffix, 0, 3);
    label("lblOutputPath", QStringLiteral("保存路径"), 1, 0);
    lnEdtOutputPath = new PathBrowser(grpBxBasic);
    lnEdtOutputPath->setObjectName(QStringLiteral("lnEdtOutputPath"));
    grid->addWidget(lnEdtOutputPath, 1, 1);
    label("lblOutputFile", QStringLiteral("文件名"), 1, 2);
    lnEdtOutputFile = new QLineEdit(grpBxBasic);
    lnEdtOutputFile->setObjectName(QStringLiteral("lnEdtOutputFile"));
    grid->addWidget(lnEdtOutputFile, 1, 3);
    top->addWidget(grpBxBasic, 1, 0, 1, 2);
    // the condition table is built and bound but not shown: the task keeps whatever rows it holds
    task_detail_tab = new TabTaskDetail(this);
    task_detail_tab->hide();
    call_pattern_tab = new TabCallPattern(this);
    add_tab(call_pattern_tab, QStringLiteral("调度设置"));
}

void ViewTaskDetailCSTP::unpack_task(const Task& task)
{
    // a task without its filter shows the defaults; packing gives it one
    auto filter = std::dynamic_pointer_cast<FilterCSTP>(task.filter);
    if (!filter) filter = std::make_shared<FilterCSTP>();
    lnEdtInputPath->setText(QString::fromStdString(filter->input_path));
    chkBxAddDateSuffix->setChecked(filter->add_date_suffix);
    lnEdtOutputPath->setText(QString::fromStdString(filter->output_path));
    lnEdtOutputFile->setText(QString::fromStdString(filter->output_file));
    ViewTaskDetail::unpack_task(task);
}

void ViewTaskDetailCSTP::pack_task(Task& task)
{
    // The base class packs first; the filter is looked up afterwards, in the state the base class
    // leaves it.
    ViewTaskDetail::pack_task(task);
    // A missing filter or one of another type is replaced, which makes the static cast below
    // valid. An existing FilterCSTP is changed in place, so every holder of the same pointer sees
    // the new values.
    if (!std::dynamic_pointer_cast<FilterCSTP>(task.filter)) task.filter = std::make_shared<FilterCSTP>();
    auto filter = std::static_pointer_cast<FilterCSTP>(task.filter);
    // The filter carries its own copy of the task name, which FilterCSTP::run writes to the log.
    filter->name = lnEdtTaskName->text().toStdString();
    filter->input_path = lnEdtInputPath->text().toStdString();
    filter->add_date_suffix = chkBxAddDateSuffix->isChecked();
    filter->output_path = lnEdtOutputPath->text().toStdString();
    // This is a prefix and may be empty: with "A" the workbook of account "B" becomes "A-B.xlsx",
    // without it "B.xlsx".
    filter->output_file = lnEdtOutputFile->text().toStdString();
}

void ControlTaskDetailCSTP::init_new_task()
{
    task->name = "CSTP任务";
    task->type = TaskTypeCSTP;
    // Each new task gets its own filter object, so editing one does not alter another.
    task->filter = std::make_shared<FilterCSTP>();
}

void register_dialog_cstp() { register_task_dialog<ViewTaskDetailCSTP, ControlTaskDetailCSTP>(TaskTypeCSTP); }

}  // namespace tavrin
