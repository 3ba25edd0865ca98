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

namespace {

template <class W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

TabEQDAdvanced::TabEQDAdvanced(QWidget* parent) : QWidget(parent)
{
    auto* lyt = new QVBoxLayout(this);
    grpBxInterfaceType = named(new QGroupBox(QStringLiteral("接口类型"), this), "grpBxInterfaceType");
    auto* types = new QGridLayout(grpBxInterfaceType);
    chkBxRealdeal = named(new QCheckBox(QStringLiteral("当日成交"), grpBxInterfaceType), "chkBxRealdeal");
    chkBxHisDeal = named(new QCheckBox(QStringLiteral("历史成交"), grpBxInterfaceType), "chkBxHisDeal");
    chkBxHisDeal->setEnabled(false);
    chkBxHold = named(new QCheckBox(QStringLiteral("持仓"), grpBxInterfaceType), "chkBxHold");
    types->addWidget(chkBxRealdeal, 0, 0);
    types->addWidget(chkBxHisDeal, 0, 1);
    types->addWidget(chkBxHold, 0, 2);
    lyt->addWidget(grpBxInterfaceType);

    grpBxBasic = named(new QGroupBox(QStringLiteral("文件配置"), this), "grpBxBasic");
    auto* grid = new QGridLayout(grpBxBasic);
    lblOutputPath = named(new QLabel(QStringLiteral("保存路径"), grpBxBasic), "lblOutputPath");
    lnEdtOutputPath = named(new PathBrowser(grpBxBasic), "lnEdtOutputPath");
    lblStartDay = named(new QLabel(QStringLiteral("导出区间"), grpBxBasic), "lblStartDay");
    cmbBxStartDay = named(new QComboBox(grpBxBasic), "cmbBxStartDay");
    for (int day : {0, 1, 2, 3, 4, 5, 10, 15, 20, 30}) cmbBxStartDay->addItem(QString::number(day), day);
    lblStartDay->hide();
    cmbBxStartDay->hide();
    lblPrefix = named(new QLabel(QStringLiteral("文件前缀"), grpBxBasic), "lblPrefix");
    lnEdtPrefix = named(new QLineEdit(grpBxBasic), "lnEdtPrefix");
    lblSuffix = named(new QLabel(QStringLiteral("文件后缀"), grpBxBasic), "lblSuffix");
    lnEdtSuffix = named(new QLineEdit(grpBxBasic), "lnEdtSuffix");
    lblLimitPeriod = named(new QLabel(QStringLiteral("限速周期(秒)"), grpBxBasic), "lblLimitPeriod");
    spnBxLimitPeriod = named(new QSpinBox(grpBxBasic), "spnBxLimitPeriod");
    spnBxLimitPeriod->setRange(0, 86400);
    spnBxLimitPeriod->setValue(60);
    spnBxLimitPeriod->setToolTip(QStringLiteral("限速周期最大为86400秒(一天)"));
    grid->addWidget(lblOutputPath, 0, 0);
    grid->addWidget(lnEdtOutputPath, 0, 1);
    grid->addWidget(lblStartDay, 0, 2);
    grid->addWidget(cmbBxStartDay, 0, 3);
    grid->addWidget(lblPrefix, 1, 0);
    grid->addWidget(lnEdtPrefix, 1, 1);
    grid->addWidget(lblSuffix, 1, 2);
    grid->addWidget(lnEdtSuffix, 1, 3);
    grid->addWidget(lblLimitPeriod, 2, 2);
    grid->addWidget(spnBxLimitPeriod, 2, 3);
    lyt->addWidget(grpBxBasic);
    lyt->addStretch();
}

ViewTaskDetailEQD::ViewTaskDetailEQD(QWidget* parent)
    : ViewTaskDetail(parent, QStringLiteral("EQD任务"), QStringLiteral(":/images/pb_task.png"))
{
    QGridLayout* top = make_basic_tab();
    lnEdtTaskName->setText(QStringLiteral("EQD任务"));
    grpBxBasic = named(new QGroupBox(QStringLiteral("服务器配置"), basic_tab), "grpBxBasic");
    auto* grid = new QGridLayout(grpBxBasic);
    lblUrl = named(new QLabel(QStringLiteral("服务器地址"), grpBxBasic), "lblUrl");
    lnEdtUrl = named(new QLineEdit(grpBxBasic), "lnEdtUrl");
    lblTimeout = named(new QLabel(QStringLiteral("超时时间(秒)"), grpBxBasic), "lblTimeout");
    spnBxTimeout = named(new QSpinBox(grpBxBasic), "spnBxTimeout");
    spnBxTimeout->setRange(0, 900);
    spnBxTimeout->setValue(60);
    spnBxTimeout->setToolTip(QStringLiteral("超时时间最大为900秒（15分钟）"));
    lblUserName = named(new QLabel(QStringLiteral("用户名"), grpBxBasic), "lblUserName");
    lnEdtUserName = named(new QLineEdit(grpBxBasic), "lnEdtUserName");
    lblPassword = named(new QLabel(QStringLiteral("密码"), grpBxBasic), "lblPassword");
    lnEdtPassword = named(new QLineEdit(grpBxBasic), "lnEdtPassword");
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
    connect(advanced_tab->chkBxHisDeal, &QCheckBox::toggled, this, &ViewTaskDetailEQD::interface_type_changed);
}

void ViewTaskDetailEQD::unpack_task(const Task& task)
{
    TLOG_DEBUG(format("unpack eqd task: {}", task.name));
    if (auto filter = std::dynamic_pointer_cast<FilterEQD>(task.filter)) {
        if (auto client = std::dynamic_pointer_cast<EQDClient>(filter->client)) {
            lnEdtUrl->setText(QString::fromStdString(client->url));
            lnEdtUserName->setText(QString::fromStdString(client->user_name));
            lnEdtPassword->setText(QString::fromStdString(Crypt::decrypt(client->password)));
            spnBxTimeout->setValue(static_cast<int>(client->timeout));
            advanced_tab->spnBxLimitPeriod->setValue(static_cast<int>(client->limit_period));
        }
        advanced_tab->chkBxRealdeal->setChecked(filter->real_deal);
        advanced_tab->chkBxHisDeal->setChecked(filter->his_deal);
        advanced_tab->chkBxHold->setChecked(filter->hold);
        advanced_tab->lnEdtOutputPath->setText(QString::fromStdString(filter->output_path));
        const int at = advanced_tab->cmbBxStartDay->findText(QString::number(filter->start_day));
        if (at >= 0) advanced_tab->cmbBxStartDay->setCurrentIndex(at);
        advanced_tab->lnEdtPrefix->setText(QString::fromStdString(filter->prefix));
        advanced_tab->lnEdtSuffix->setText(QString::fromStdString(filter->suffix));
    }
    ViewTaskDetail::unpack_task(task);
}

void ViewTaskDetailEQD::pack_task(Task& task)
{
    TLOG_DEBUG(format("pack eqd task: {}", task.name));
    ViewTaskDetail::pack_task(task);
    if (!std::dynamic_pointer_cast<FilterEQD>(task.filter)) task.filter = std::make_shared<FilterEQD>();
    auto filter = std::static_pointer_cast<FilterEQD>(task.filter);
    filter->name = lnEdtTaskName->text().toStdString();
    // always a new client: a stored token is dropped
    auto client = std::make_shared<EQDClient>();
    client->url = lnEdtUrl->text().toStdString();
    client->user_name = lnEdtUserName->text().toStdString();
    client->password = Crypt::encrypt(lnEdtPassword->text().toStdString());
    client->timeout = spnBxTimeout->value();
    client->limit_period = advanced_tab->spnBxLimitPeriod->value();
    filter->client = client;
    filter->real_deal = advanced_tab->chkBxRealdeal->isChecked();
    filter->his_deal = advanced_tab->chkBxHisDeal->isChecked();
    filter->hold = advanced_tab->chkBxHold->isChecked();
    filter->output_path = advanced_tab->lnEdtOutputPath->text().toStdString();
    filter->start_day = advanced_tab->cmbBxStartDay->currentData().toInt();
    filter->prefix = advanced_tab->lnEdtPrefix->text().toStdString();
    filter->suffix = advanced_tab->lnEdtSuffix->text().toStdString();
}

void ViewTaskDetailEQD::accept()
{
    try {
        Crypt::encrypt(lnEdtPassword->text().toStdString());
    } catch (const std::exception&) {
        QMessageBox::warning(this, QStringLiteral("任务配置"), QStringLiteral("密码含有无法保存的字符！"), QMessageBox::Ok);
        return;
    }
    ViewTaskDetail::accept();
}

void ViewTaskDetailEQD::interface_type_changed()
{
    const bool history = advanced_tab->chkBxHisDeal->isChecked();
    advanced_tab->lblStartDay->setVisible(history);
    advanced_tab->cmbBxStartDay->setVisible(history);
}

void ControlTaskDetailEQD::init_new_task()
{
    task->name = "EQD任务";
    task->type = TaskTypeEQD;
    task->filter = std::make_shared<FilterEQD>();
}

void register_dialog_eqd() { register_task_dialog<ViewTaskDetailEQD, ControlTaskDetailEQD>(TaskTypeEQD); }

}  // namespace tavrin
