/*
 * Implements the dialog in which a task is edited, with its tabs for conditions, schedule and
 * proxy. unpack_task() copies a task into the widgets and pack_task() copies the widgets back;
 * both skip a tab whose pointer is null, so a dialog may carry just some of the tabs. Pressing OK
 * runs accept(), which keeps the dialog open until its checks pass but does not write to a task
 * itself. pack_proxy() relies on accept() having tried the password encryption beforehand.
 */
#include "gui/task_dialog.h"
#include "util/fs.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QIntValidator>
#include <QMessageBox>
#include <QVBoxLayout>

#include "gui/condition_table.h"
#include "gui/main_window.h"
#include "gui/task_dialog_controller.h"
#include "model/crypt.h"
#include "util/log.h"

namespace tavrin {

// --- condition tab ----------------------------------------------------------------------

TabTaskDetail::TabTaskDetail(QWidget* parent) : QWidget(parent)
{
    auto* lyt = new QVBoxLayout(this);
    auto* row1 = new QHBoxLayout();
    pshBtnAddDetail = new QPushButton(QIcon(QStringLiteral(":/images/add.png")), QStringLiteral("添加"), this);
    pshBtnAddDetail->setObjectName(QStringLiteral("pshBtnAddDetail"));
    pshBtnDeleteDetail = new QPushButton(QIcon(QStringLiteral(":/images/delete.png")), QStringLiteral("删除"), this);
    pshBtnDeleteDetail->setObjectName(QStringLiteral("pshBtnDeleteDetail"));
    pshBtnCopyDetail = new QPushButton(QIcon(QStringLiteral(":/images/copy.png")), QStringLiteral("复制"), this);
    pshBtnCopyDetail->setObjectName(QStringLiteral("pshBtnCopyDetail"));
    lblSearchDetail = new QLabel(QStringLiteral("搜索"), this);
    lblSearchDetail->setObjectName(QStringLiteral("lblSearchDetail"));
    lnEdtSearchDetail = new QLineEdit(this);
    lnEdtSearchDetail->setObjectName(QStringLiteral("lnEdtSearchDetail"));
    lnEdtSearchDetail->setToolTip(QStringLiteral("搜索"));
    pshBtnSearchNext = new QPushButton(QStringLiteral("下一个"), this);
    pshBtnSearchNext->setObjectName(QStringLiteral("pshBtnSearchNext"));
    for (QWidget* w : std::initializer_list<QWidget*>{pshBtnAddDetail, pshBtnDeleteDetail, pshBtnCopyDetail})
        row1->addWidget(w);
    row1->addStretch();
    row1->addWidget(lblSearchDetail);
    row1->addWidget(lnEdtSearchDetail);
    row1->addWidget(pshBtnSearchNext);
    lyt->addLayout(row1);
    tblVwFilterCondition = new QTableView(this);
    tblVwFilterCondition->setObjectName(QStringLiteral("tblVwFilterCondition"));
    tblVwFilterCondition->setSelectionMode(QAbstractItemView::SingleSelection);
    tblVwFilterCondition->setSelectionBehavior(QAbstractItemView::SelectItems);
    tblVwFilterCondition->setMinimumWidth(700);
    tblVwFilterCondition->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    lyt->addWidget(tblVwFilterCondition);
    auto* row2 = new QHBoxLayout();
    pshBtnImport = new QPushButton(QStringLiteral("导入"), this);
    pshBtnImport->setObjectName(QStringLiteral("pshBtnImport"));
    lnEdtImportPath = new FileBrowser(this);
    lnEdtImportPath->setObjectName(QStringLiteral("lnEdtImportPath"));
    row2->addWidget(pshBtnImport);
    row2->addWidget(lnEdtImportPath, 1);
    lyt->addLayout(row2);

    // textEdited fires for the user's typing and not for setText(). Each edit searches again from
    // the top, and the selection is dropped first so that a text without a match leaves no cell
    // selected.
    connect(lnEdtSearchDetail, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text.isEmpty()) {
            search(text, false);
        } else {
            tblVwFilterCondition->clearSelection();
            search(text, true);
        }
    });
    connect(pshBtnSearchNext, &QPushButton::clicked, this, [this] { search(lnEdtSearchDetail->text(), false); });
}

// Treats the table as one sequence of cells, numbered row by row as row * columns + column. The
// search runs to the last cell and does not wrap round; without a match the selection stays as it
// was.
void TabTaskDetail::search(const QString& text, bool from_top)
{
    auto* model = qobject_cast<FilterConditionModel*>(tblVwFilterCondition->model());
    // A view without a model has no selection model either, so this return also protects the
    // selectionModel() calls below.
    if (!model) return;
    const int columns = static_cast<int>(model->filter_view_header.size());
    const int rows = model->rowCount();
    int start = 0;
    if (!from_top) {
        QModelIndexList selected = tblVwFilterCondition->selectionModel()->selectedIndexes();
        if (!selected.isEmpty()) {
            const QModelIndex& last = selected.back();
            // The + 1 steps past the current match. With 4 columns and row 2, column 1 selected,
            // the start is 2 * 4 + 1 + 1 = 10, which is row 2, column 2.
            start = last.row() * columns + last.column() + 1;
        }
    }
    // With no rows or no columns the bound is 0, so the division by columns in the body is not
    // reached.
    for (int pos = start; pos < rows * columns; ++pos) {
        const int row = pos / columns, column = pos % columns;
        if (!model->search_text(row, column).contains(text)) continue;
        QModelIndex index = model->index(row, column);
        // The cell selected here is where the next search without from_top takes its start.
        tblVwFilterCondition->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        tblVwFilterCondition->setCurrentIndex(index);
        tblVwFilterCondition->scrollTo(index);
        return;
    }
}

// --- schedule tab -----------------------------------------------------------------------

TabCallPattern::TabCallPattern(QWidget* parent) : QWidget(parent)
{
    auto* lyt = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("任务调度"), this);
    auto* grid = new QGridLayout(group);
    lblCallPattern = new QLabel(QStringLiteral("调度模式"), group);
    lblCallPattern->setObjectName(QStringLiteral("lblCallPattern"));
    cmbBxRunPattern = new QComboBox(group);
    cmbBxRunPattern->setObjectName(QStringLiteral("cmbBxRunPattern"));
    // The pattern value travels as item data, which run_pattern_changed() and pack_timer_param()
    // read back.
    for (const auto& [value, text] : repeated_pattern_dict())
        cmbBxRunPattern->addItem(QString::fromStdString(text), value);
    lblInterval = new QLabel(QStringLiteral("周期(分)"), group);
    lblInterval->setObjectName(QStringLiteral("lblInterval"));
    spnBxInterval = new QSpinBox(group);
    spnBxInterval->setObjectName(QStringLiteral("spnBxInterval"));
    // The interval is in minutes: 24 * 60 = 1440.
    spnBxInterval->setRange(0, 1440);
    spnBxInterval->setValue(5);
    spnBxInterval->setToolTip(QStringLiteral("周期最大为一天(1440分钟)"));
    lblStartTime = new QLabel(QStringLiteral("起始时间"), group);
    lblStartTime->setObjectName(QStringLiteral("lblStartTime"));
    tmEdtStartTime = new QTimeEdit(QTime(7, 0), group);
    tmEdtStartTime->setObjectName(QStringLiteral("tmEdtStartTime"));
    tmEdtStartTime->setDisplayFormat(QStringLiteral("HH:mm"));
    lblEndTime = new QLabel(QStringLiteral("截止时间"), group);
    lblEndTime->setObjectName(QStringLiteral("lblEndTime"));
    tmEdtEndTime = new QTimeEdit(QTime(22, 0), group);
    tmEdtEndTime->setObjectName(QStringLiteral("tmEdtEndTime"));
    tmEdtEndTime->setDisplayFormat(QStringLiteral("HH:mm"));
    grid->addWidget(lblCallPattern, 0, 0);
    grid->addWidget(cmbBxRunPattern, 0, 1);
    grid->addWidget(lblInterval, 0, 2);
    grid->addWidget(spnBxInterval, 0, 3);
    grid->addWidget(lblStartTime, 1, 0);
    grid->addWidget(tmEdtStartTime, 1, 1);
    grid->addWidget(lblEndTime, 1, 2);
    grid->addWidget(tmEdtEndTime, 1, 3);
    lyt->addWidget(group);
    lyt->addStretch();
    // Connected after the combo box is filled: adding the first item changes the current index,
    // and the slot would then use the interval and time edits before they exist.
    connect(cmbBxRunPattern, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &TabCallPattern::run_pattern_changed);
    connect(tmEdtStartTime, &QTimeEdit::timeChanged, this, &TabCallPattern::start_end_link);
    connect(tmEdtEndTime, &QTimeEdit::timeChanged, this, &TabCallPattern::start_end_link);
    // The selection made while filling was not seen by the slot, so the initial enabled state is
    // set by this call.
    run_pattern_changed(cmbBxRunPattern->currentIndex());
}

// The interval and the end time can be edited for the repeated pattern only, the start time for
// the timer pattern as well; other patterns disable all three. Disabled widgets keep their values,
// and pack_timer_param() stores them regardless of the pattern.
void TabCallPattern::run_pattern_changed(int index)
{
    const int pattern = cmbBxRunPattern->itemData(index).toInt();
    spnBxInterval->setEnabled(pattern == RepeatedPatternRepeated);
    tmEdtStartTime->setEnabled(pattern == RepeatedPatternRepeated || pattern == RepeatedPatternTimer);
    tmEdtEndTime->setEnabled(pattern == RepeatedPatternRepeated);
}

void TabCallPattern::start_end_link()
{
    // An end that is not later than the start falls on the next day: 22:00 to 06:00 does, and so
    // does 07:00 to 07:00. Only the label shows this; the stored times carry no day.
    const bool next_day = tmEdtStartTime->time() >= tmEdtEndTime->time();
    lblEndTime->setText(next_day ? QStringLiteral("截止时间 [次日]") : QStringLiteral("截止时间"));
}

// --- proxy tab --------------------------------------------------------------------------

TabProxy::TabProxy(QWidget* parent) : QWidget(parent)
{
    auto* lyt = new QVBoxLayout(this);
    chkBxUseProxy = new QCheckBox(QStringLiteral("使用代理"), this);
    chkBxUseProxy->setObjectName(QStringLiteral("chkBxUseProxy"));
    grpBxProxy = new QGroupBox(QStringLiteral("代理服务器"), this);
    grpBxProxy->setObjectName(QStringLiteral("grpBxProxy"));
    // Matches the unticked check box, because toggled is emitted only when the state changes.
    grpBxProxy->setEnabled(false);
    auto* grid = new QGridLayout(grpBxProxy);
    // Places a label at the given column and its edit in the next one, so the pairs of a row start
    // at columns 0 and 2. The edit is returned for the member pointer.
    auto add = [&](const char* label_name, const QString& label, const char* edit_name, int row, int col) {
        auto* l = new QLabel(label, grpBxProxy);
        l->setObjectName(QString::fromLatin1(label_name));
        auto* e = new QLineEdit(grpBxProxy);
        e->setObjectName(QString::fromLatin1(edit_name));
        grid->addWidget(l, row, col);
        grid->addWidget(e, row, col + 1);
        return e;
    };
    lnEdtProxyDomain = add("lblProxyDomain", QStringLiteral("域"), "lnEdtProxyDomain", 0, 0);
    lnEdtProxyAddress = add("lblProxyAddress", QStringLiteral("地址"), "lnEdtProxyAddress", 1, 0);
    lnEdtProxyPort = add("lblProxyPort", QStringLiteral("端口"), "lnEdtProxyPort", 1, 2);
    // The validator restricts typing, not setText(), so unpack_proxy() can show a stored port
    // outside this range. The edit is the validator's parent and deletes it, since setValidator()
    // does not take ownership.
    lnEdtProxyPort->setValidator(new QIntValidator(0, 65535, lnEdtProxyPort));
    lnEdtProxyUser = add("lblProxyUser", QStringLiteral("用户"), "lnEdtProxyUser", 2, 0);
    lnEdtProxyPassword = add("lblProxyPassword", QStringLiteral("密码"), "lnEdtProxyPassword", 2, 2);
    // Masks the display only; text() still returns the plain password.
    lnEdtProxyPassword->setEchoMode(QLineEdit::Password);
    lyt->addWidget(chkBxUseProxy);
    lyt->addWidget(grpBxProxy);
    lyt->addStretch();
    connect(chkBxUseProxy, &QCheckBox::toggled, grpBxProxy, &QGroupBox::setEnabled);
}

// --- dialog -----------------------------------------------------------------------------

ViewTaskDetail::ViewTaskDetail(QWidget* parent, const QString& title, const QString& icon) : QDialog(parent)
{
    init_gui_resources();
    QFile qss(QString::fromStdString(app_file(blue_style_sheet)));
    // A style sheet that cannot be opened is skipped without a message, and the dialog keeps the
    // style it inherits.
    if (qss.open(QIODevice::ReadOnly)) setStyleSheet(QString::fromUtf8(qss.readAll()));
    setWindowTitle(title);
    setWindowIcon(QIcon(icon));
    auto* lyt = new QVBoxLayout(this);
    tabWidget = new QTabWidget(this);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    btnBoxOKCancel = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    btnBoxOKCancel->setObjectName(QStringLiteral("btnBoxOKCancel"));
    lyt->addWidget(tabWidget);
    lyt->addWidget(btnBoxOKCancel);
    // OK leads to the overridden accept() with its checks, while Cancel closes the dialog without
    // them.
    connect(btnBoxOKCancel, &QDialogButtonBox::accepted, this, &ViewTaskDetail::accept);
    connect(btnBoxOKCancel, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Sets basic_tab and lnEdtTaskName, which stay null in a dialog that does not call this. Row 0
// holds the task name, and rows added by a kind must stay above row 99, the empty row that takes
// up the spare height. To be usable in required_items, an added line edit needs the object name
// "lnEdt" plus the item, and its label "lbl" plus the item.
QGridLayout* ViewTaskDetail::make_basic_tab()
{
    basic_tab = new QWidget(this);
    auto* grid = new QGridLayout(basic_tab);
    auto* lbl = new QLabel(QStringLiteral("任务名称"), basic_tab);
    lbl->setObjectName(QStringLiteral("lblTaskName"));
    lnEdtTaskName = new QLineEdit(basic_tab);
    lnEdtTaskName->setObjectName(QStringLiteral("lnEdtTaskName"));
    grid->addWidget(lbl, 0, 0);
    grid->addWidget(lnEdtTaskName, 0, 1);
    grid->setRowStretch(99, 1);  // rows stay at the top
    add_tab(basic_tab, QStringLiteral("基本信息"));
    return grid;
}

// Tabs appear in the order of these calls.
void ViewTaskDetail::add_tab(QWidget* tab, const QString& title) { tabWidget->addTab(tab, title); }

// Passes the filter and the schedule as plain pointers that may be null; the called methods test
// for that. A kind with widgets of its own can override this together with pack_task().
void ViewTaskDetail::unpack_task(const Task& task)
{
    unpack_basic_info(task);
    unpack_task_detail(task.filter.get());
    unpack_timer_param(task.timer_param.get());
    unpack_proxy(task);
}

// The filter is only filled in when it exists, so a pointer is enough. The schedule and the proxy
// may have to be created or dropped, so those methods take the whole task.
void ViewTaskDetail::pack_task(Task& task)
{
    pack_basic_info(task);
    pack_task_detail(task.filter.get());
    pack_timer_param(task);
    pack_proxy(task);
}

void ViewTaskDetail::unpack_basic_info(const Task& task)
{
    if (lnEdtTaskName) lnEdtTaskName->setText(QString::fromStdString(task.name));
}

void ViewTaskDetail::pack_basic_info(Task& task)
{
    if (lnEdtTaskName) task.name = lnEdtTaskName->text().toStdString();
}

// Moves just the import path; the condition rows are not touched here or in pack_task_detail().
void ViewTaskDetail::unpack_task_detail(const Filter* filter)
{
    if (task_detail_tab && filter)
        task_detail_tab->lnEdtImportPath->setText(QString::fromStdString(filter->import_condition_file));
}

void ViewTaskDetail::pack_task_detail(Filter* filter)
{
    if (task_detail_tab && filter)
        filter->import_condition_file = task_detail_tab->lnEdtImportPath->text().toStdString();
}

void ViewTaskDetail::unpack_timer_param(const TimerParam* timer_param)
{
    if (!call_pattern_tab) return;
    // A missing schedule is logged and the widgets keep what they show, in a new tab 5 minutes,
    // 07:00 and 22:00. Packing then creates the schedule from those values.
    if (!timer_param) {
        TLOG_ERROR("任务没有调度设置，使用默认值");
        return;
    }
    // The pattern value serves as the index here, whereas pack_timer_param() reads the item data.
    // The two agree only while repeated_pattern_dict() lists its values as 0, 1, 2 and so on, in
    // that order.
    call_pattern_tab->cmbBxRunPattern->setCurrentIndex(timer_param->repeated_pattern);
    call_pattern_tab->spnBxInterval->setValue(timer_param->interval);
    // The single-letter format takes hours and minutes with or without a leading zero, so "7:5" is
    // read like the "07:05" that pack_timer_param() writes.
    auto time_of = [](const std::string& text) {
        return QTime::fromString(QString::fromStdString(text), QStringLiteral("H:m"));
    };
    // An empty stored time leaves the edit as it is. A time that does change triggers
    // start_end_link(), so the next-day label follows.
    if (!timer_param->start_time.empty()) call_pattern_tab->tmEdtStartTime->setTime(time_of(timer_param->start_time));
    if (!timer_param->end_time.empty()) call_pattern_tab->tmEdtEndTime->setTime(time_of(timer_param->end_time));
}

void ViewTaskDetail::pack_timer_param(Task& task)
{
    if (!call_pattern_tab) return;
    // An existing schedule is changed in place, so another holder of the same shared object sees
    // the new values too.
    if (!task.timer_param) task.timer_param = std::make_shared<TimerParam>();
    TabCallPattern* tab = call_pattern_tab;
    task.timer_param->repeated_pattern = tab->cmbBxRunPattern->currentData().toInt();
    task.timer_param->interval = tab->spnBxInterval->value();
    task.timer_param->start_time = tab->tmEdtStartTime->time().toString(QStringLiteral("HH:mm")).toStdString();
    task.timer_param->end_time = tab->tmEdtEndTime->time().toString(QStringLiteral("HH:mm")).toStdString();
}

void ViewTaskDetail::unpack_proxy(const Task& task)
{
    // Without a stored proxy the whole tab is left as it is, including the check box.
    if (!proxy_tab || !task.proxy) return;
    proxy_tab->chkBxUseProxy->setChecked(task.use_proxy);
    // Set explicitly because setChecked() emits toggled only when the state changes.
    proxy_tab->grpBxProxy->setEnabled(task.use_proxy);
    const Proxy& p = *task.proxy;
    proxy_tab->lnEdtProxyDomain->setText(QString::fromStdString(p.domain));
    proxy_tab->lnEdtProxyAddress->setText(QString::fromStdString(p.address));
    proxy_tab->lnEdtProxyPort->setText(QString::number(p.port));
    proxy_tab->lnEdtProxyUser->setText(QString::fromStdString(p.user));
    // The task keeps the password encrypted and the edit holds it decrypted; pack_proxy() encrypts
    // it again.
    proxy_tab->lnEdtProxyPassword->setText(QString::fromStdString(Crypt::decrypt(p.password)));
}

void ViewTaskDetail::pack_proxy(Task& task)
{
    if (!proxy_tab) return;
    task.use_proxy = proxy_tab->chkBxUseProxy->isChecked();
    // Switching the proxy off discards its settings: address, user and password are gone from the
    // task, not merely inactive.
    if (!task.use_proxy) {
        task.proxy.reset();
        return;
    }
    if (!task.proxy) task.proxy = std::make_shared<Proxy>();
    Proxy& p = *task.proxy;
    p.domain = proxy_tab->lnEdtProxyDomain->text().toStdString();
    p.address = proxy_tab->lnEdtProxyAddress->text().toStdString();
    p.port = proxy_tab->lnEdtProxyPort->text().toInt();  // an empty port is stored as 0
    p.user = proxy_tab->lnEdtProxyUser->text().toStdString();
    // Encryption throws for text it cannot handle. accept() has already tried it on the same edit,
    // so packing belongs after an accepted dialog.
    p.password = Crypt::encrypt(proxy_tab->lnEdtProxyPassword->text().toStdString());
}

// Runs the checks in turn: proxy password, required items, condition rows. The first failure shows
// a warning and returns, which leaves the dialog open with the input intact.
void ViewTaskDetail::accept()
{
    if (proxy_tab && proxy_tab->chkBxUseProxy->isChecked()) {
        try {
            // A trial run whose result is dropped; it brings the exception out here, where the
            // user can still correct the password, rather than in pack_proxy(). An unticked proxy
            // is not tried, as its password will not be stored.
            Crypt::encrypt(proxy_tab->lnEdtProxyPassword->text().toStdString());
        } catch (const std::exception&) {
            QMessageBox::warning(this, QStringLiteral("任务配置"), QStringLiteral("代理密码含有无法保存的字符！"),
                                 QMessageBox::Ok);
            return;
        }
    }
    for (const QString& item : required_items) {
        // The widgets are found by object name: the item "TaskName" gives lnEdtTaskName and
        // lblTaskName, and the label's text opens the message. An item without a matching edit is
        // passed over, and one without a label is named by the item itself.
        auto* edit = basic_tab ? basic_tab->findChild<QLineEdit*>(QStringLiteral("lnEdt") + item) : nullptr;
        auto* label = basic_tab ? basic_tab->findChild<QLabel*>(QStringLiteral("lbl") + item) : nullptr;
        if (edit && edit->text().isEmpty()) {
            QMessageBox::warning(this, QStringLiteral("任务配置"),
                                 QStringLiteral("%1不能为空！").arg(label ? label->text() : item), QMessageBox::Ok);
            return;
        }
    }
    // a condition row is checked as its editor checks a value, before the task is taken
    const auto* rows = task_detail_tab
                           ? qobject_cast<const FilterConditionModel*>(task_detail_tab->tblVwFilterCondition->model())
                           : nullptr;
    // Without a condition tab, or with a different model in its table, rows is null and the check
    // passes. Just the first refused row is reported, so further ones turn up on the next OK.
    if (const auto refused = rows ? rows->first_refused_row() : std::nullopt) {
        QMessageBox::warning(this, QStringLiteral("任务配置"), *refused, QMessageBox::Ok);
        return;
    }
    // Only this call closes the dialog as accepted, so it has to stay behind all the checks.
    QDialog::accept();
}

}  // namespace tavrin
