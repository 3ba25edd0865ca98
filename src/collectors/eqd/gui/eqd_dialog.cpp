/*
 * Builds the dialog for editing an EQD task and copies its settings between widgets and records.
 * unpack_task fills the widgets from the task's FilterEQD and EQDClient, and pack_task writes them
 * back, so a setting added to one needs its counterpart in the other. accept first checks that the
 * password can be encrypted. The registration at the end ties the view and its controller to
 * TaskTypeEQD.
 */
#include "collectors/eqd/gui/eqd_dialog.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include "collectors/eqd/eqd_kind.h"
#include "collectors/eqd/filter_eqd.h"
#include "model/crypt.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

// The two groups are reached from ViewTaskDetailEQD through the types and files members; as
// children of this widget they are deleted with it by Qt. The stretch keeps them at the top of the
// tab.
TabEQDAdvanced::TabEQDAdvanced(QWidget* parent) : QWidget(parent)
{
    auto* lyt = new QVBoxLayout(this);
    types = new InterfaceTypeGroup(this);
    lyt->addWidget(types);

    files =
        new QueryFileGroup(this, QStringLiteral("导出区间"), QString(), QStringLiteral("限速周期最大为86400秒(一天)"));
    lyt->addWidget(files);
    lyt->addStretch();
}

ViewTaskDetailEQD::ViewTaskDetailEQD(QWidget* parent)
    : ViewTaskDetail(parent, QStringLiteral("EQD任务"), QStringLiteral(":/images/pb_task.png"))
{
    QGridLayout* top = make_basic_tab();
    lnEdtTaskName->setText(QStringLiteral("EQD任务"));
    grpBxBasic = with_name(new QGroupBox(QStringLiteral("服务器配置"), basic_tab), "grpBxBasic");
    auto* grid = new QGridLayout(grpBxBasic);
    lblUrl = with_name(new QLabel(QStringLiteral("服务器地址"), grpBxBasic), "lblUrl");
    lnEdtUrl = with_name(new QLineEdit(grpBxBasic), "lnEdtUrl");
    lblTimeout = with_name(new QLabel(QStringLiteral("超时时间(秒)"), grpBxBasic), "lblTimeout");
    spnBxTimeout = with_name(new QSpinBox(grpBxBasic), "spnBxTimeout");
    // The spin box clamps what it is given: a stored timeout of 1000 shows as 900, and pack_task
    // would then store 900.
    spnBxTimeout->setRange(0, 900);
    spnBxTimeout->setValue(60);
    spnBxTimeout->setToolTip(QStringLiteral("超时时间最大为900秒（15分钟）"));
    lblUserName = with_name(new QLabel(QStringLiteral("用户名"), grpBxBasic), "lblUserName");
    lnEdtUserName = with_name(new QLineEdit(grpBxBasic), "lnEdtUserName");
    lblPassword = with_name(new QLabel(QStringLiteral("密码"), grpBxBasic), "lblPassword");
    lnEdtPassword = with_name(new QLineEdit(grpBxBasic), "lnEdtPassword");
    lnEdtPassword->setEchoMode(QLineEdit::Password);
    grid->addWidget(lblUrl, 0, 0);
    grid->addWidget(lnEdtUrl, 0, 1);
    grid->addWidget(lblTimeout, 0, 2);
    grid->addWidget(spnBxTimeout, 0, 3);
    grid->addWidget(lblUserName, 1, 0);
    grid->addWidget(lnEdtUserName, 1, 1);
    grid->addWidget(lblPassword, 1, 2);
    grid->addWidget(lnEdtPassword, 1, 3);
    top->addWidget(grpBxBasic, 1, 0, 1, 2);

    call_pattern_tab = new TabCallPattern(this);
    add_tab(call_pattern_tab, QStringLiteral("调度设置"));
    advanced_tab = new TabEQDAdvanced(this);
    add_tab(advanced_tab, QStringLiteral("高级选项"));

    // declared for the condition table; the kind shows no condition tab
    filter_view_header = {{"input_file", "原始名称", DelegateKind::Path}, {"output_file", "目标文件名称"}};
    // toggled is also emitted when unpack_task changes the box by code, so the start-day field
    // follows a loaded task as well as a click.
    connect(advanced_tab->types->chkBxHisDeal, &QCheckBox::toggled, this, &ViewTaskDetailEQD::interface_type_changed);
}

// Each cast that fails skips its widgets, which keep their current values: a filter without an
// EQDClient still fills the check boxes, output path, prefix and suffix.
void ViewTaskDetailEQD::unpack_task(const Task& task)
{
    TLOG_DEBUG(format("unpack eqd task: {}", task.name));
    if (auto filter = std::dynamic_pointer_cast<FilterEQD>(task.filter)) {
        if (auto client = std::dynamic_pointer_cast<EQDClient>(filter->client)) {
            lnEdtUrl->setText(QString::fromStdString(client->url));
            lnEdtUserName->setText(QString::fromStdString(client->user_name));
            lnEdtPassword->setText(QString::fromStdString(Crypt::decrypt(client->password)));
            spnBxTimeout->setValue(static_cast<int>(client->timeout));
            advanced_tab->files->spnBxLimitPeriod->setValue(static_cast<int>(client->limit_period));
        }
        advanced_tab->types->chkBxRealdeal->setChecked(filter->real_deal);
        advanced_tab->types->chkBxHisDeal->setChecked(filter->his_deal);
        advanced_tab->types->chkBxHold->setChecked(filter->hold);
        advanced_tab->files->lnEdtOutputPath->setText(QString::fromStdString(filter->output_path));
        // Looked up by displayed text, while pack_task stores the item's data, so both must stand
        // for the same number. A day that is not in the list leaves the selection unchanged.
        const int at = advanced_tab->files->cmbBxStartDay->findText(QString::number(filter->start_day));
        if (at >= 0) advanced_tab->files->cmbBxStartDay->setCurrentIndex(at);
        advanced_tab->files->lnEdtPrefix->setText(QString::fromStdString(filter->prefix));
        advanced_tab->files->lnEdtSuffix->setText(QString::fromStdString(filter->suffix));
    }
    ViewTaskDetail::unpack_task(task);
}

void ViewTaskDetailEQD::pack_task(Task& task)
{
    TLOG_DEBUG(format("pack eqd task: {}", task.name));
    ViewTaskDetail::pack_task(task);
    // An existing FilterEQD is updated in place; a missing filter or one of another class is
    // replaced, which the static cast below relies on.
    if (!std::dynamic_pointer_cast<FilterEQD>(task.filter)) task.filter = std::make_shared<FilterEQD>();
    auto filter = std::static_pointer_cast<FilterEQD>(task.filter);
    filter->name = lnEdtTaskName->text().toStdString();
    // always a new client: a stored token is dropped
    auto client = std::make_shared<EQDClient>();
    // The new client has read its config files again in its constructor, and its authorization is
    // empty, so the next run starts with a login.
    client->url = lnEdtUrl->text().toStdString();
    client->user_name = lnEdtUserName->text().toStdString();
    client->password = Crypt::encrypt(lnEdtPassword->text().toStdString());
    client->timeout = spnBxTimeout->value();
    client->limit_period = advanced_tab->files->spnBxLimitPeriod->value();
    filter->client = client;
    filter->real_deal = advanced_tab->types->chkBxRealdeal->isChecked();
    filter->his_deal = advanced_tab->types->chkBxHisDeal->isChecked();
    filter->hold = advanced_tab->types->chkBxHold->isChecked();
    filter->output_path = advanced_tab->files->lnEdtOutputPath->text().toStdString();
    filter->start_day = advanced_tab->files->cmbBxStartDay->currentData().toInt();
    filter->prefix = advanced_tab->files->lnEdtPrefix->text().toStdString();
    filter->suffix = advanced_tab->files->lnEdtSuffix->text().toStdString();
}

// A trial run of the encryption that pack_task performs; its result is dropped. If it throws, the
// user is warned and the base accept is not called, so the dialog is not accepted and the password
// can be corrected.
void ViewTaskDetailEQD::accept()
{
    try {
        Crypt::encrypt(lnEdtPassword->text().toStdString());
    } catch (const std::exception&) {
        QMessageBox::warning(this, QStringLiteral("任务配置"), QStringLiteral("密码含有无法保存的字符！"),
                             QMessageBox::Ok);
        return;
    }
    ViewTaskDetail::accept();
}

void ViewTaskDetailEQD::interface_type_changed()
{
    // Reads the box itself rather than the signal's argument, so it can be called at any time once
    // advanced_tab exists.
    advanced_tab->files->show_start_day(advanced_tab->types->chkBxHisDeal->isChecked());
}

// The type must be the one register_dialog_eqd uses. No client is set here; pack_task creates it
// from the widgets.
void ControlTaskDetailEQD::init_new_task()
{
    task->name = "EQD任务";
    task->type = TaskTypeEQD;
    task->filter = std::make_shared<FilterEQD>();
}

void register_dialog_eqd() { register_task_dialog<ViewTaskDetailEQD, ControlTaskDetailEQD>(TaskTypeEQD); }

}  // namespace tavrin
