/*
 * Builds the UFX task form and carries its values to and from a task. The constructor assembles
 * the tabs, unpack_task fills them from the task's FilterUFX and UFXClient, and pack_task writes
 * them back, creating whichever of the two is missing. Before the dialog is accepted, the password
 * is encrypted once as a trial, because pack_task has no handling of its own for a password that
 * cannot be encrypted. The implementation type decides both the condition columns and the class of
 * a new row, so set_condition_type switches the two together.
 */
#include "collectors/ufx/gui/ufx_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include "collectors/ufx/filter_ufx.h"
#include "collectors/ufx/ufx_kind.h"
#include "model/crypt.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace {

// The first text of each pair is the name of a member of ConditionUFXAsset, so renaming a member
// means changing it here too. The list is built on the first call and shared afterwards.
const std::vector<ConditionColumn>& asset_columns()
{
    static const std::vector<ConditionColumn> columns = {
        {"fund_no", "fund_no"},
        {"fund_name", "fund_name"},
        {"asset_code", "asset_code"},
        {"asset_name", "asset_name"},
        {"capital_account_no", "capital_account_no"},
        {"capital_account_name", "capital_account_name"},
        {"capital_account_id", "capital_account_id"},
        {"output_file", "目标文件名称"},
    };
    return columns;
}

// Holds the four members that ConditionUFXAccount has; the fund and asset columns are left out
// because an account row has nowhere to store them.
const std::vector<ConditionColumn>& account_columns()
{
    static const std::vector<ConditionColumn> columns = {
        {"capital_account_no", "capital_account_no"},
        {"capital_account_name", "capital_account_name"},
        {"capital_account_id", "capital_account_id"},
        {"output_file", "目标文件名称"},
    };
    return columns;
}

}  // namespace

// The widgets get Qt parents, which delete them, so the raw pointers kept in the class are not
// owners.
TabUFXBasic::TabUFXBasic(QWidget* parent) : QWidget(parent)
{
    auto* lyt = new QVBoxLayout(this);
    lyt->setContentsMargins(0, 0, 0, 0);
    grpBxBasic = with_name(new QGroupBox(QStringLiteral("服务器配置"), this), "grpBxBasic");
    lyt->addWidget(grpBxBasic);
    auto* grid = new QGridLayout(grpBxBasic);
    lblOperatorNo = with_name(new QLabel(QStringLiteral("操作员编号"), grpBxBasic), "lblOperatorNo");
    lnEdtOperatorNo = with_name(new QLineEdit(grpBxBasic), "lnEdtOperatorNo");
    lblPassword = with_name(new QLabel(QStringLiteral("操作员密码"), grpBxBasic), "lblPassword");
    lnEdtPassword = with_name(new QLineEdit(grpBxBasic), "lnEdtPassword");
    lnEdtPassword->setEchoMode(QLineEdit::Password);
    grid->addWidget(lblOperatorNo, 0, 0);
    grid->addWidget(lnEdtOperatorNo, 0, 1);
    grid->addWidget(lblPassword, 1, 0);
    grid->addWidget(lnEdtPassword, 1, 1);
}

TabUFXAdvanced::TabUFXAdvanced(QWidget* parent) : QWidget(parent)
{
    auto* lyt = new QVBoxLayout(this);

    types = new InterfaceTypeGroup(this);
    lyt->addWidget(types);

    grpBxAccountOrAsset = with_name(new QGroupBox(QStringLiteral("实施类型"), this), "grpBxAccountOrAsset");
    auto* modes = new QHBoxLayout(grpBxAccountOrAsset);
    rdBtnAsset = with_name(new QRadioButton(QStringLiteral("资产单元"), grpBxAccountOrAsset), "rdBtnAsset");
    rdBtnAccount = with_name(new QRadioButton(QStringLiteral("账户"), grpBxAccountOrAsset), "rdBtnAccount");
    btnGrpAccountOrAsset = new QButtonGroup(this);
    btnGrpAccountOrAsset->setExclusive(true);
    // The button ids are the UFXImplementation values themselves. That lets pack_task store
    // checkedId() directly and unpack_task find the button from the stored number, without a
    // translation table.
    btnGrpAccountOrAsset->addButton(rdBtnAsset, UFXByAsset);
    btnGrpAccountOrAsset->addButton(rdBtnAccount, UFXByAccount);
    // One button has to be checked from the start: with none checked, checkedId() returns -1, and
    // pack_task would store that as the type.
    rdBtnAsset->setChecked(true);
    modes->addWidget(rdBtnAsset);
    modes->addWidget(rdBtnAccount);
    modes->addStretch();
    lyt->addWidget(grpBxAccountOrAsset);

    files = new QueryFileGroup(this, QStringLiteral("导出区间(天)"), QStringLiteral("历史成交前推天数"),
                               QStringLiteral("限速周期最大为一天(86400秒)"));
    lyt->addWidget(files);
    lyt->addStretch();
}

ViewTaskDetailUFX::ViewTaskDetailUFX(QWidget* parent)
    : ViewTaskDetail(parent, QStringLiteral("UFX任务"), QStringLiteral(":/images/pb_task.png"))
{
    QGridLayout* top = make_basic_tab();
    lnEdtTaskName->setText(QStringLiteral("UFX任务"));
    ufx_basic = new TabUFXBasic(basic_tab);
    top->addWidget(ufx_basic, 1, 0, 1, 2);

    task_detail_tab = new TabTaskDetail(this);
    add_tab(task_detail_tab, QStringLiteral("任务明细"));
    call_pattern_tab = new TabCallPattern(this);
    add_tab(call_pattern_tab, QStringLiteral("调度设置"));
    advanced_tab = new TabUFXAdvanced(this);
    add_tab(advanced_tab, QStringLiteral("高级选项"));

    // Matches the radio button that TabUFXAdvanced checks by default, so columns and button agree
    // before any task is unpacked.
    set_condition_type(UFXByAsset);
    // toggled also fires when code changes the box, so the setChecked call in unpack_task updates
    // the start-day setting without a call of its own. The type buttons below use idClicked
    // instead, which reports user clicks and not setChecked.
    connect(advanced_tab->types->chkBxHisDeal, &QCheckBox::toggled, this, &ViewTaskDetailUFX::interface_type_changed);
    connect(advanced_tab->btnGrpAccountOrAsset, &QButtonGroup::idClicked, this,
            &ViewTaskDetailUFX::account_asset_change);
}

// Any value other than UFXByAccount falls back to the asset-unit form, so an unknown stored number
// still gives a usable pair of header and row class. The function changes just these two members;
// a table already on screen is refreshed separately, as account_asset_change does.
void ViewTaskDetailUFX::set_condition_type(int type)
{
    if (type == UFXByAccount) {
        filter_view_header = account_columns();
        condition_class = [] { return std::make_shared<ConditionUFXAccount>(); };
    } else {
        filter_view_header = asset_columns();
        condition_class = [] { return std::make_shared<ConditionUFXAsset>(); };
    }
}

// A task whose filter is not a FilterUFX, or whose filter has no UFXClient, leaves the matching
// widgets at their defaults; the base class part runs in every case.
void ViewTaskDetailUFX::unpack_task(const Task& task)
{
    TLOG_DEBUG(format("unpack ufx task: {}", task.name));
    if (auto filter = std::dynamic_pointer_cast<FilterUFX>(task.filter)) {
        if (auto client = std::dynamic_pointer_cast<UFXClient>(filter->client)) {
            ufx_basic->lnEdtOperatorNo->setText(QString::fromStdString(client->operator_no));
            // The client holds the password encrypted and the field shows the plain text, so this
            // is the reverse of the encrypt call in pack_task.
            ufx_basic->lnEdtPassword->setText(QString::fromStdString(Crypt::decrypt(client->password)));
            advanced_tab->files->spnBxLimitPeriod->setValue(static_cast<int>(client->limit_period));
        }
        advanced_tab->types->chkBxRealdeal->setChecked(filter->real_deal);
        advanced_tab->types->chkBxHisDeal->setChecked(filter->his_deal);
        advanced_tab->types->chkBxHold->setChecked(filter->hold);
        // setting the button is no click: the stored rows stay
        if (QAbstractButton* button = advanced_tab->btnGrpAccountOrAsset->button(filter->asset_account))
            button->setChecked(true);
        // Chosen before the base class unpacks the task at the end, so that it already finds the
        // header and row class of the stored type.
        set_condition_type(filter->asset_account);
        advanced_tab->files->lnEdtOutputPath->setText(QString::fromStdString(filter->output_path));
        // findText returns -1 for a number of days the list does not offer, and the current choice
        // then stays.
        const int at = advanced_tab->files->cmbBxStartDay->findText(QString::number(filter->start_day));
        if (at >= 0) advanced_tab->files->cmbBxStartDay->setCurrentIndex(at);
        advanced_tab->files->lnEdtPrefix->setText(QString::fromStdString(filter->prefix));
        advanced_tab->files->lnEdtSuffix->setText(QString::fromStdString(filter->suffix));
    }
    ViewTaskDetail::unpack_task(task);
}

void ViewTaskDetailUFX::pack_task(Task& task)
{
    TLOG_DEBUG(format("pack ufx task: {}", task.name));
    ViewTaskDetail::pack_task(task);
    // A filter of another type, or none, is replaced by a new one; an existing FilterUFX is
    // changed in place, so members this form does not show survive an edit. After this line the
    // static cast below cannot meet a wrong type.
    if (!std::dynamic_pointer_cast<FilterUFX>(task.filter)) task.filter = std::make_shared<FilterUFX>();
    auto filter = std::static_pointer_cast<FilterUFX>(task.filter);
    filter->name = lnEdtTaskName->text().toStdString();
    auto client = std::dynamic_pointer_cast<UFXClient>(filter->client);
    if (!client) {
        client = std::make_shared<UFXClient>();  // an existing client keeps its token
        filter->client = client;
    }
    client->operator_no = ufx_basic->lnEdtOperatorNo->text().toStdString();
    client->password = Crypt::encrypt(ufx_basic->lnEdtPassword->text().toStdString());
    filter->real_deal = advanced_tab->types->chkBxRealdeal->isChecked();
    filter->his_deal = advanced_tab->types->chkBxHisDeal->isChecked();
    filter->hold = advanced_tab->types->chkBxHold->isChecked();
    filter->asset_account = advanced_tab->btnGrpAccountOrAsset->checkedId();
    filter->output_path = advanced_tab->files->lnEdtOutputPath->text().toStdString();
    filter->start_day = advanced_tab->files->cmbBxStartDay->currentData().toInt();
    filter->prefix = advanced_tab->files->lnEdtPrefix->text().toStdString();
    filter->suffix = advanced_tab->files->lnEdtSuffix->text().toStdString();
    client->limit_period = advanced_tab->files->spnBxLimitPeriod->value();
}

// Encrypts the password and drops the result, just to learn whether it can be stored. If that
// throws, the user is warned and the dialog stays open with the input intact; otherwise the base
// class goes on with accepting.
void ViewTaskDetailUFX::accept()
{
    try {
        Crypt::encrypt(ufx_basic->lnEdtPassword->text().toStdString());
    } catch (const std::exception&) {
        QMessageBox::warning(this, QStringLiteral("任务配置"), QStringLiteral("密码含有无法保存的字符！"),
                             QMessageBox::Ok);
        return;
    }
    ViewTaskDetail::accept();
}

void ViewTaskDetailUFX::interface_type_changed()
{
    advanced_tab->files->show_start_day(advanced_tab->types->chkBxHisDeal->isChecked());
}

void ViewTaskDetailUFX::account_asset_change(int id)
{
    // The new header and row class must be in place before the controller resets its columns. The
    // controller may not be attached yet, hence the null check.
    set_condition_type(id);
    if (control) control->reset_condition_columns();
}

// The new filter has no client yet; pack_task adds one when the form is first stored. The type
// starts as UFXByAsset, the default of FilterUFX.
void ControlTaskDetailUFX::init_new_task()
{
    task->name = "UFX任务";
    task->type = TaskTypeUFX;
    task->filter = std::make_shared<FilterUFX>();
}

void register_dialog_ufx() { register_task_dialog<ViewTaskDetailUFX, ControlTaskDetailUFX>(TaskTypeUFX); }

}  // namespace tavrin
