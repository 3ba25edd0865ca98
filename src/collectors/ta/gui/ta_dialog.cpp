/*
 * Builds the dialog for a TA task and carries its settings between the widgets and the task's
 * FilterTA and ClientZXTG. unpack_task() fills the tabs from a task and pack_task() writes them
 * back, reusing the filter and client that are there. The chosen interfaces live in the advanced
 * tab's query_api: unpack_api() draws the tree from it, and item_changed() keeps it in step with
 * the user's ticks. The call interval is not entered but computed by rate_limit() from the time
 * window and the daily limit, whenever one of them changes. accept() first tries whether the key
 * can be encrypted.
 */
#include "collectors/ta/gui/ta_dialog.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "collectors/ta/filter_ta.h"
#include "collectors/ta/ta_kind.h"
#include "model/crypt.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

TabTABasic::TabTABasic(QWidget* parent) : QWidget(parent)
{
    auto* lyt = new QVBoxLayout(this);
    lyt->setContentsMargins(0, 0, 0, 0);
    grpBxBasic = with_name(new QGroupBox(QStringLiteral("服务器配置"), this), "grpBxBasic");
    auto* grid = new QGridLayout(grpBxBasic);
    lblTAType = with_name(new QLabel(QStringLiteral("托管类型"), grpBxBasic), "lblTAType");
    cmbBxTAType = with_name(new QComboBox(grpBxBasic), "cmbBxTAType");
    const auto& texts = ta_type_texts();
    for (size_t i = 0; i < texts.size(); ++i)
        cmbBxTAType->addItem(QString::fromStdString(texts[i]), static_cast<int>(i) + 1);
    lblUrl = with_name(new QLabel(QStringLiteral("服务器地址"), grpBxBasic), "lblUrl");
    lnEdtUrl = with_name(new QLineEdit(grpBxBasic), "lnEdtUrl");
    lblConsumerAuth = with_name(new QLabel(QStringLiteral("应用密钥"), grpBxBasic), "lblConsumerAuth");
    lnEdtConsumerAuth = with_name(new QLineEdit(grpBxBasic), "lnEdtConsumerAuth");
    // The key is readable while it is being typed and masked otherwise.
    lnEdtConsumerAuth->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    grid->addWidget(lblTAType, 0, 0);
    grid->addWidget(cmbBxTAType, 0, 1);
    grid->addWidget(lblUrl, 1, 0);
    grid->addWidget(lnEdtUrl, 1, 1);
    grid->addWidget(lblConsumerAuth, 2, 0);
    grid->addWidget(lnEdtConsumerAuth, 2, 1);
    lyt->addWidget(grpBxBasic);

    grpBxRateLimit = with_name(new QGroupBox(QStringLiteral("限速设置"), this), "grpBxRateLimit");
    auto* limits = new QGridLayout(grpBxRateLimit);
    lblRateLimitDay = with_name(new QLabel(QStringLiteral("次/天"), grpBxRateLimit), "lblRateLimitDay");
    spnBxRateLimitDay = with_name(new QSpinBox(grpBxRateLimit), "spnBxRateLimitDay");
    // 0 is allowed and makes rate_limit() leave the interval as it is. QSpinBox brings a value
    // from outside the range to the nearer end.
    spnBxRateLimitDay->setRange(0, 99);
    spnBxRateLimitDay->setValue(50);
    lblRateLimitSecond = with_name(new QLabel(QStringLiteral("次/秒"), grpBxRateLimit), "lblRateLimitSecond");
    spnBxRateLimitSecond = with_name(new QSpinBox(grpBxRateLimit), "spnBxRateLimitSecond");
    spnBxRateLimitSecond->setRange(0, 99);
    spnBxRateLimitSecond->setValue(1);
    limits->addWidget(lblRateLimitDay, 0, 0);
    limits->addWidget(spnBxRateLimitDay, 0, 1);
    limits->addWidget(lblRateLimitSecond, 0, 2);
    limits->addWidget(spnBxRateLimitSecond, 0, 3);
    lyt->addWidget(grpBxRateLimit);
}

TabTAAdvanced::TabTAAdvanced(QWidget* parent) : QWidget(parent)
{
    auto* lyt = new QVBoxLayout(this);
    tVtaApi = with_name(new QTreeWidget(this), "tVtaApi");
    tVtaApi->setColumnCount(1);
    tVtaApi->setHeaderLabels({QStringLiteral("接口列表")});
    lyt->addWidget(tVtaApi, 1);

    grpBxBasic = with_name(new QGroupBox(QStringLiteral("文件配置"), this), "grpBxBasic");
    auto* grid = new QGridLayout(grpBxBasic);
    lblOutputPath = with_name(new QLabel(QStringLiteral("保存路径"), grpBxBasic), "lblOutputPath");
    lnEdtOutputPath = with_name(new PathBrowser(grpBxBasic), "lnEdtOutputPath");
    lblStartDay = with_name(new QLabel(QStringLiteral("导出区间(天)"), grpBxBasic), "lblStartDay");
    lblStartDay->setToolTip(QStringLiteral("历史成交前推天数"));
    spnBxStartDay = with_name(new QSpinBox(grpBxBasic), "spnBxStartDay");
    spnBxStartDay->setRange(0, 99);
    lblPrefix = with_name(new QLabel(QStringLiteral("文件前缀"), grpBxBasic), "lblPrefix");
    lnEdtPrefix = with_name(new QLineEdit(grpBxBasic), "lnEdtPrefix");
    lblSuffix = with_name(new QLabel(QStringLiteral("文件后缀"), grpBxBasic), "lblSuffix");
    lnEdtSuffix = with_name(new QLineEdit(grpBxBasic), "lnEdtSuffix");
    grid->addWidget(lblOutputPath, 0, 0);
    grid->addWidget(lnEdtOutputPath, 0, 1);
    grid->addWidget(lblStartDay, 0, 2);
    grid->addWidget(spnBxStartDay, 0, 3);
    grid->addWidget(lblPrefix, 1, 0);
    grid->addWidget(lnEdtPrefix, 1, 1);
    grid->addWidget(lblSuffix, 1, 2);
    grid->addWidget(lnEdtSuffix, 1, 3);
    lyt->addWidget(grpBxBasic);

    // Connected before the tree is first filled; filling_ keeps the signals of that filling out of
    // query_api.
    connect(tVtaApi, &QTreeWidget::itemChanged, this, &TabTAAdvanced::item_changed);
    unpack_api();
}

// Rebuilds the whole tree from the interface configuration and query_api. It reads query_api
// without changing it, so a caller sets the list first and then calls this.
void TabTAAdvanced::unpack_api()
{
    // Setting an item's check state emits itemChanged just as a click does. Without the flag,
    // item_changed() would edit query_api while it is being read here.
    filling_ = true;
    tVtaApi->clear();
    auto* root = new QTreeWidgetItem(tVtaApi, {QStringLiteral("中信证券托管API")});
    // Items are user-checkable by default. Clearing the flag on the root, and on the groups below,
    // makes item_changed() ignore them.
    root->setFlags(root->flags() & ~Qt::ItemIsUserCheckable);
    // a missing or broken file leaves the tree with its root only; the loader logs why
    const auto groups = load_ta_api_groups("加载中信托管消息配置错误: {}");
    for (const auto& [group, apis] : groups.items()) {
        // A group that is not an object has no interfaces to list and is left out of the tree.
        if (!apis.is_object()) continue;
        auto* group_item = new QTreeWidgetItem(root, {QString::fromStdString(group)});
        group_item->setFlags(group_item->flags() & ~Qt::ItemIsUserCheckable);
        for (const auto& [name, api] : apis.items()) {
            auto* item = new QTreeWidgetItem(group_item, {QString::fromStdString(name)});
            // The type is tested first because value() throws on anything but an object. An
            // interface without the "available" entry counts as unavailable.
            const bool available = api.is_object() && api.value("available", false);
            if (available) {
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                // Matched by name alone, the same text that item_changed() reads back from the
                // item.
                const bool chosen = std::find(query_api.begin(), query_api.end(), name) != query_api.end();
                item->setCheckState(0, chosen ? Qt::Checked : Qt::Unchecked);
            } else {
                // Shown greyed out and without a check box. If its name is in query_api it stays
                // there, since nothing here removes it.
                item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable));
            }
        }
    }
    tVtaApi->expandAll();
    filling_ = false;
}

void TabTAAdvanced::item_changed(QTreeWidgetItem* item, int column)
{
    // Lets through only what the user does to an interface's check box, not the filling of the
    // tree or changes to the root and the groups.
    if (filling_ || column != 0 || !(item->flags() & Qt::ItemIsUserCheckable)) return;
    const std::string name = item->text(0).toStdString();
    auto at = std::find(query_api.begin(), query_api.end(), name);
    if (item->checkState(0) == Qt::Checked) {
        // A new name goes to the end, so query_api holds the order of ticking, and FilterTA::run()
        // calls the interfaces in that order. The search before it keeps a name from being entered
        // twice.
        if (at == query_api.end()) query_api.push_back(name);
    } else if (at != query_api.end()) {
        query_api.erase(at);
    }
}

ViewTaskDetailTA::ViewTaskDetailTA(QWidget* parent)
    : ViewTaskDetail(parent, QStringLiteral("TA任务"), QStringLiteral(":/images/pb_task.png"))
{
    QGridLayout* top = make_basic_tab();
    lnEdtTaskName->setText(QStringLiteral("TA任务"));
    ta_basic = new TabTABasic(basic_tab);
    top->addWidget(ta_basic, 1, 0, 1, 2);
    call_pattern_tab = new TabCallPattern(this);
    add_tab(call_pattern_tab, QStringLiteral("调度设置"));
    advanced_tab = new TabTAAdvanced(this);
    add_tab(advanced_tab, QStringLiteral("高级选项"));

    // the interval is computed, in every call pattern
    call_pattern_tab->spnBxInterval->setEnabled(false);
    // Qt calls slots in the order they were connected. This one is connected after the tab was
    // built, so it has the last word over any that the tab connected in its constructor.
    connect(call_pattern_tab->cmbBxRunPattern, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { call_pattern_tab->spnBxInterval->setEnabled(false); });
    connect(call_pattern_tab->tmEdtStartTime, &QTimeEdit::timeChanged, this, &ViewTaskDetailTA::rate_limit);
    connect(call_pattern_tab->tmEdtEndTime, &QTimeEdit::timeChanged, this, &ViewTaskDetailTA::rate_limit);
    // Only the daily limit enters the interval, so the limit per second is not connected.
    connect(ta_basic->spnBxRateLimitDay, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &ViewTaskDetailTA::rate_limit);
    rate_limit();  // a new task's interval follows its daily limit before anything is touched
}

// Spreads the daily number of calls evenly over the time window and puts the result, in whole
// minutes, into the disabled interval box. It also marks the end time as belonging to the next day
// when it is not after the start.
void ViewTaskDetailTA::rate_limit()
{
    TabCallPattern* tab = call_pattern_tab;
    const QTime start = tab->tmEdtStartTime->time();
    const QTime end = tab->tmEdtEndTime->time();
    tab->lblEndTime->setText(start >= end ? QStringLiteral("截止时间 [次日]") : QStringLiteral("截止时间"));
    const int per_day = ta_basic->spnBxRateLimitDay->value();
    // Also avoids dividing by zero. The label above is updated in this case too.
    if (per_day <= 0) return;  // the interval keeps its value
    long long seconds = start.secsTo(end);
    // secsTo() is zero or negative when the window crosses midnight. From 21:00 to 03:00 it gives
    // -64800, and adding 86400 makes 21600 seconds. Equal times thus mean a full day, in line with
    // the label.
    if (end <= start) seconds += 24 * 3600;
    // Rounded up, because rounding down would fit more calls into the window than the limit. 21600
    // seconds at 50 a day are 7.2 minutes: 8 gives 45 intervals, 7 would give 51.
    tab->spnBxInterval->setValue(static_cast<int>(std::ceil(static_cast<double>(seconds) / per_day / 60.0)));
}

void ViewTaskDetailTA::unpack_task(const Task& task)
{
    TLOG_DEBUG(format("unpack ta task: {}", task.name));
    unpack_timer_param(task.timer_param.get());
    unpack_basic_info(task);
    // With a filter of another kind the fields keep what the constructor gave them; the same holds
    // for the server fields when the client is of another kind.
    if (auto filter = std::dynamic_pointer_cast<FilterTA>(task.filter)) {
        if (auto client = std::dynamic_pointer_cast<ClientZXTG>(filter->client)) {
            // An index the box does not have leaves the current choice in place.
            if (client->ta_type >= 0 && client->ta_type < ta_basic->cmbBxTAType->count())
                ta_basic->cmbBxTAType->setCurrentIndex(client->ta_type);
            ta_basic->lnEdtUrl->setText(QString::fromStdString(client->url));
            ta_basic->lnEdtConsumerAuth->setText(QString::fromStdString(Crypt::decrypt(client->consumer_auth)));
            ta_basic->spnBxRateLimitDay->setValue(client->rate_limit_day);
            ta_basic->spnBxRateLimitSecond->setValue(client->rate_limit_second);
        }
        // Set before unpack_api(), which takes the ticks from it.
        advanced_tab->query_api = filter->query_api;
        advanced_tab->unpack_api();
        advanced_tab->lnEdtOutputPath->setText(QString::fromStdString(filter->output_path));
        advanced_tab->spnBxStartDay->setValue(filter->start_day);
        advanced_tab->lnEdtPrefix->setText(QString::fromStdString(filter->prefix));
        advanced_tab->lnEdtSuffix->setText(QString::fromStdString(filter->suffix));
    }
    // the interval follows the daily limit from the start, also before anything is touched
    rate_limit();
}

// Writes the widgets into the task. An existing filter and client are changed in place, so
// whatever they hold beyond the fields of this dialog is kept.
void ViewTaskDetailTA::pack_task(Task& task)
{
    TLOG_DEBUG(format("pack ta task: {}", task.name));
    // After this line the filter is a FilterTA in either case, which is what makes the static cast
    // below valid.
    if (!std::dynamic_pointer_cast<FilterTA>(task.filter)) task.filter = std::make_shared<FilterTA>();
    auto filter = std::static_pointer_cast<FilterTA>(task.filter);
    task.name = lnEdtTaskName->text().toStdString();
    // The filter carries the task's name too, because FilterTA::run() logs its own.
    filter->name = task.name;
    pack_timer_param(task);
    auto client = std::dynamic_pointer_cast<ClientZXTG>(filter->client);
    // Reached for a new task, whose filter is made by init_new_task() without setting a client,
    // and for a client of another kind.
    if (!client) {
        client = std::make_shared<ClientZXTG>();
        filter->client = client;
    }
    // The row in the box, counted from 0 as unpack_task() expects it, and not the item's data,
    // which starts at 1.
    client->ta_type = ta_basic->cmbBxTAType->currentIndex();
    client->url = ta_basic->lnEdtUrl->text().toStdString();
    // encrypt() throws on a key it cannot take; accept() tries the same text beforehand so that
    // the user is told.
    client->consumer_auth = Crypt::encrypt(ta_basic->lnEdtConsumerAuth->text().toStdString());
    client->rate_limit_day = ta_basic->spnBxRateLimitDay->value();
    client->rate_limit_second = ta_basic->spnBxRateLimitSecond->value();
    filter->query_api = advanced_tab->query_api;
    filter->output_path = advanced_tab->lnEdtOutputPath->text().toStdString();
    filter->start_day = advanced_tab->spnBxStartDay->value();
    filter->prefix = advanced_tab->lnEdtPrefix->text().toStdString();
    filter->suffix = advanced_tab->lnEdtSuffix->text().toStdString();
}

void ViewTaskDetailTA::accept()
{
    try {
        // A trial run whose result is dropped; only whether it throws matters.
        Crypt::encrypt(ta_basic->lnEdtConsumerAuth->text().toStdString());
    } catch (const std::exception&) {
        QMessageBox::warning(this, QStringLiteral("任务配置"), QStringLiteral("密钥含有无法保存的字符！"),
                             QMessageBox::Ok);
        // Leaves without the base class's accept(), so the dialog stays open and the key can be
        // corrected.
        return;
    }
    ViewTaskDetail::accept();
}

void ControlTaskDetailTA::init_new_task()
{
    task->name = "TA任务";
    task->type = TaskTypeTA;
    // Gives unpack_task() and pack_task() a filter of the right kind to work on; the client is
    // added by pack_task().
    task->filter = std::make_shared<FilterTA>();
}

void register_dialog_ta() { register_task_dialog<ViewTaskDetailTA, ControlTaskDetailTA>(TaskTypeTA); }

}  // namespace tavrin
