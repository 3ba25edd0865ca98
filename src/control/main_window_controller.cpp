/*
 * Runs the main window: shows the tasks as table rows, starts and stops their worker processes,
 * and loads and saves the task file. The controller owns the supervisor and lends it to the model,
 * while the delegate draws the row buttons and reaches both through the controller. A click goes
 * from a button to the delegate and on to the supervisor; worker events arrive on a watcher thread
 * and are queued to the GUI thread, which changes the table. A task's uuid ties its row, worker,
 * failure mark and log records together, because row numbers shift on deletion.
 */
#include "control/main_window_controller.h"

#include <QApplication>
#include <QColor>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTime>
#include <QUrl>

#include "control/task_detail.h"
#include "logging/logger_process.h"
#include "model/task_file.h"
#include "model/task_kind.h"
#include "platform/process.h"
#include "runtime/worker_args.h"
#include "util/constants.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/settings_ini.h"
#include "util/text.h"
#include "view/about.h"
#include "view/main_window.h"

namespace tavrin {

// --- table ------------------------------------------------------------------------------

TaskModel::TaskModel(QObject* parent) : QAbstractTableModel(parent) {}

// The order fixes the column numbers used elsewhere: data() fills 0 to 3, paint() puts buttons in
// 4 to 6, and columnCount() and headerData() hold the count 7, so a new column changes them all.
const QStringList& TaskModel::task_view_header()
{
    static const QStringList header = {QStringLiteral("任务名称"), QStringLiteral("任务类型"),
                                       QStringLiteral("调度模式"), QStringLiteral("最后调度时间"),
                                       QStringLiteral("启停"),     QStringLiteral("编辑"),
                                       QStringLiteral("删除")};
    return header;
}

// The table is flat: a valid parent is a cell, and cells have no children.
int TaskModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(task_dict_.size());
}

int TaskModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 7; }

// Falls back to the plain kind text when the task has no filter or client, when no kind recognises
// the client, or when the sub-kind field is empty.
QString task_type_display(const Task& task)
{
    QString text = QString::fromStdString(task_type_text(task.type));
    RecordPtr client = task.filter ? task.filter->client : nullptr;
    if (!client) return text;
    std::string field;
    std::function<std::string(int)> table;
    for (const auto& k : task_kinds()) {
        if (!k.client_sub_kind) continue;
        // The first kind that recognises the client supplies both the field to read and the table
        // that turns its number into text; later kinds are not asked.
        if (auto sub = k.client_sub_kind(*client)) {
            field = sub->field;
            table = sub->texts;
            break;
        }
    }
    if (field.empty()) return text;
    Value v = client->get(field);
    // An integer goes on to the lookup even if is_empty() holds for it.
    if (v.is_empty() && !v.is<long long>()) return text;
    std::string sub = table && v.is<long long>() ? table(static_cast<int>(v.as<long long>())) : std::string();
    return text + QStringLiteral("-") + QString::fromStdString(sub);
}

QString call_pattern_display(const Task& task)
{
    if (!task.timer_param) return {};
    QString text = QString::fromStdString(repeated_pattern_text(task.timer_param->repeated_pattern));
    // Only the repeated pattern uses the interval: with 5 the text ends in (间隔5分钟).
    if (task.timer_param->repeated_pattern == RepeatedPatternRepeated)
        text += QStringLiteral("(间隔%1分钟)").arg(task.timer_param->interval);
    return text;
}

// Call on the GUI thread only, since data() reads the same map without a lock. An empty text
// removes the mark.
void TaskModel::set_worker_failure(const std::string& uuid, const QString& text)
{
    if (text.isEmpty()) worker_failures_.erase(uuid);
    else worker_failures_[uuid] = text;
}

QVariant TaskModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Task& t = *task_dict_[static_cast<size_t>(index.row())];
    // Answered before the column is looked at, so the red text and the tooltip cover the whole
    // row.
    if (role == Qt::ToolTipRole || role == Qt::ForegroundRole) {
        // a worker that ended unexpectedly marks its row until the task runs again
        auto failure = worker_failures_.find(t.uuid);
        if (failure == worker_failures_.end()) return {};
        return role == Qt::ToolTipRole ? QVariant(failure->second) : QVariant(QColor(Qt::red));
    }
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
    case 0: return QString::fromStdString(t.name);
    case 1: return task_type_display(t);
    case 2: return call_pattern_display(t);
    case 3: return QString::fromStdString(t.last_call_time);
    // The button columns have no text of their own; paint() lays a widget over them.
    default: return QString();
    }
}

QVariant TaskModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) return section >= 0 && section < 7 ? task_view_header()[section] : QVariant();
    // Row headers count from 1: section 0 shows 1.
    return section + 1;
}

Qt::ItemFlags TaskModel::flags(const QModelIndex&) const { return Qt::ItemIsEnabled | Qt::ItemIsSelectable; }

// The entry with the task's own uuid is skipped, so an edit that keeps its name does not clash
// with itself.
bool TaskModel::has_same_name(const Task& task) const
{
    for (const auto& t : task_dict_)
        if (t->uuid != task.uuid && t->name == task.name) return true;
    return false;
}

void TaskModel::addTask(const TaskPtr& task) { setTask(task); }

// Replaces the entry with the same uuid in its row, or appends a new row when there is none. Two
// loaded tasks with one uuid therefore end as one row holding the later task.
void TaskModel::setTask(const TaskPtr& task)
{
    for (auto& t : task_dict_)
        if (t->uuid == task->uuid) {
            t = task;
            refresh();
            return;
        }
    // The number of rows changes only here and in deleteTask(), both inside a model reset. The
    // reset makes the view drop its index widgets, and paint() creates the buttons again.
    beginResetModel();
    task_dict_.push_back(task);
    endResetModel();
}

bool TaskModel::deleteTask(int row)
{
    if (row < 0 || row >= rowCount()) {
        TLOG_ERROR("内部错误：删除的任务不存在。");
        return false;
    }
    // This copy of the pointer keeps the task alive after the erase, for the log line below.
    TaskPtr task = task_dict_[static_cast<size_t>(row)];
    auto answer = QMessageBox::warning(dialog_parent, QStringLiteral("删除任务"),
                                       QStringLiteral("确认删除任务%1吗").arg(QString::fromStdString(task->name)),
                                       QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return false;
    // Comes after the confirmation, so answering No leaves the worker running, and before the
    // erase, so no worker is left without a row to stop it from.
    if (workers) workers->stop(task->uuid);
    beginResetModel();
    task_dict_.erase(task_dict_.begin() + row);
    endResetModel();
    TLOG_INFO(format("delete task successful {}", task->name));
    return true;
}

TaskPtr TaskModel::getTask(int row) const
{
    return row >= 0 && row < rowCount() ? task_dict_[static_cast<size_t>(row)] : nullptr;
}

TaskPtr TaskModel::task(const QString& uuid) const
{
    const std::string key = uuid.toStdString();
    for (const auto& t : task_dict_)
        if (t->uuid == key) return t;
    return nullptr;
}

// Makes the view lay out and redraw everything. No row moves between the two signals, so there are
// no persistent indexes to update.
void TaskModel::refresh()
{
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

// Sets the time at which the log record reached the GUI thread, by the local clock. A uuid without
// a row, such as that of a task just deleted, changes nothing.
void TaskModel::updateLastCallTime(const QString& uuid)
{
    const std::string key = uuid.toStdString();
    for (size_t row = 0; row < task_dict_.size(); ++row) {
        if (task_dict_[row]->uuid != key) continue;
        task_dict_[row]->last_call_time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
        // only this cell changes: every log record of every task arrives here
        QModelIndex cell = index(static_cast<int>(row), 3);
        emit dataChanged(cell, cell, {Qt::DisplayRole});
        return;
    }
}

// --- row buttons and workers ------------------------------------------------------------

TaskDelegate::TaskDelegate(QTableView* view, ControlMainWindow* control)
    : QItemDelegate(view), view_(view), control_(control)
{}

TaskModel* TaskDelegate::model() const { return control_->task_model; }

// Finds the row from where the button lies now instead of storing it at creation, when a later
// deletion could make it stale. With no cell under the button it gives -1, which getTask() and
// deleteTask() turn away.
int TaskDelegate::row_of(QWidget* button) const
{
    QModelIndex index = view_->indexAt(button->mapTo(view_->viewport(), QPoint(1, 1)));
    return index.isValid() ? index.row() : -1;
}

void TaskDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    auto* self = const_cast<TaskDelegate*>(this);
    const int column = index.column();
    if (column >= 4) {
        auto* button = qobject_cast<QPushButton*>(view_->indexWidget(index));
        // Buttons are made when their cell is first painted and reused by later paints.
        if (!button) {
            button = new QPushButton(view_->viewport());
            if (column == 4) {
                connect(button, &QPushButton::clicked, self,
                        [self, button] { self->start_stop_task(self->row_of(button)); });
            } else if (column == 5) {
                button->setIcon(QIcon(QStringLiteral(":/images/edit.png")));
                button->setObjectName(QStringLiteral("pshBtnEdit"));
                connect(button, &QPushButton::clicked, self, [self, button] {
                    int row = self->row_of(button);
                    // The row is read once, before the stop. edit_task() stops the worker as well,
                    // because the context menu and the log links reach it without passing here.
                    self->stop_task(row);
                    self->control_->on_action_edit_task(row);
                });
            } else {
                button->setIcon(QIcon(QStringLiteral(":/images/delete.png")));
                button->setObjectName(QStringLiteral("pshBtnDelete"));
                connect(button, &QPushButton::clicked, self,
                        [self, button] { self->model()->deleteTask(self->row_of(button)); });
            }
            view_->setIndexWidget(index, button);
        }
        if (column == 4) {
            TaskPtr task = model()->getTask(index.row());
            const bool running = task && control_->workers().active(task->uuid);
            const QString name = running ? QStringLiteral("pshBtnStop") : QStringLiteral("pshBtnStart");
            // The object name doubles as the record of the state last drawn, so the icon and style
            // are touched only when the task has started or stopped since, not on every paint.
            if (button->objectName() != name) {
                button->setObjectName(name);
                button->setIcon(
                    QIcon(running ? QStringLiteral(":/images/stop.png") : QStringLiteral(":/images/start.png")));
                // A style sheet rule chosen by object name takes effect on a live widget only
                // after it is polished again.
                button->style()->unpolish(button);
                button->style()->polish(button);
            }
        }
    }
    QItemDelegate::paint(painter, option, index);
}

// Does not test active() itself; start_stop_task() and the background start do so before they
// call.
void TaskDelegate::start_task(int row)
{
    TaskPtr task = model()->getTask(row);
    if (!task) return;
    TLOG_INFO(format("开始任务：{}", task->name));
    control_->workers().start(*task);
}

void TaskDelegate::stop_task(int row)
{
    TaskPtr task = model()->getTask(row);
    if (!task) return;
    // also drops a restart that is pending after an unexpected end
    if (control_->workers().active(task->uuid)) TLOG_INFO(format("结束任务: {}", task->name));
    control_->workers().stop(task->uuid);
}

// Decides by the worker's state at the click, not by the icon shown, which may lag behind it.
void TaskDelegate::start_stop_task(int row)
{
    TaskPtr task = model()->getTask(row);
    if (!task) return;
    if (control_->workers().active(task->uuid)) stop_task(row);
    else start_task(row);
    // The button's icon is chosen in paint(), so the table must be redrawn for it to follow the
    // new state.
    model()->refresh();
    view_->viewport()->update();
}

void TaskDelegate::start_all_task()
{
    TLOG_INFO("开始所有任务");
    for (int row = 0; row < model()->rowCount(); ++row) start_task(row);
    model()->refresh();
    view_->viewport()->update();
}

void TaskDelegate::start_all_task_in_background()
{
    TLOG_INFO("开始所有任务");
    // Holds uuids, not rows: between two turns the user may delete or add tasks. Tasks added after
    // this point are not started by it.
    auto pending = std::make_shared<std::vector<std::string>>();
    for (const auto& task : model()->tasks()) pending->push_back(task->uuid);
    // Reversed so that pop_back() yields table order: A, B, C is stored as C, B, A and A leaves
    // first.
    std::reverse(pending->begin(), pending->end());
    auto step = std::make_shared<std::function<void()>>();
    // The function refers to itself weakly; a strong pointer inside it would form a cycle and
    // never be freed. The pending timer holds the strong one.
    std::weak_ptr<std::function<void()>> again = step;
    *step = [this, pending, again] {
        // a few per turn of the event loop
        for (size_t i = 0; i < workers_started_together && !pending->empty(); ++i) {
            const std::string uuid = pending->back();
            pending->pop_back();
            const auto& tasks = model()->tasks();
            // Looks the uuid up again: a deleted task matches no row, and one the user has already
            // started by hand is skipped.
            for (size_t row = 0; row < tasks.size(); ++row)
                if (tasks[row]->uuid == uuid && !control_->workers().active(uuid)) start_task(static_cast<int>(row));
        }
        model()->refresh();
        view_->viewport()->update();
        // Queues the next turn only while tasks remain, so the last turn lets the function go. If
        // four were started together, ten tasks would take turns of 4, 4 and 2. With this object
        // as context, a pending turn is dropped when the delegate is destroyed.
        if (auto next = again.lock(); next && !pending->empty()) QTimer::singleShot(0, this, [next] { (*next)(); });
    };
    QTimer::singleShot(0, this, [step] { (*step)(); });
}

void TaskDelegate::stop_all_task()
{
    TLOG_INFO("结束所有任务");
    for (const auto& task : model()->tasks()) TLOG_INFO(format("结束任务：{}", task->name));
    control_->workers().stop_all();
    model()->refresh();
    view_->viewport()->update();
}

// --- controller -------------------------------------------------------------------------

ControlMainWindow::ControlMainWindow(ViewMainWindow* view_, LogSession* session, std::function<bool()> ask_restore,
                                     std::string executable)
    : view(view_), session_(session), ask_restore_(std::move(ask_restore)),
      executable_(executable.empty() ? worker_program() : executable)
{
    init_logger();
    // a program given to the controller runs every task; otherwise each kind's own
    WorkerSupervisor::Options options{executable_, worker_args(), {}};
    if (executable.empty()) options.program_for = [](const Task& t) { return worker_program_for(t.type); };
    // Must exist before the model is given its pointer below and before any row is painted, since
    // paint() asks it which tasks are active.
    workers_ = std::make_unique<WorkerSupervisor>(std::move(options),
                                                  [this](const WorkerSupervisor::Event& e) { on_worker_event(e); });
    // Emitted on a watcher thread; the queued connection moves the handling to the GUI thread,
    // where widgets may be touched.
    connect(this, &ControlMainWindow::worker_state_signal, this, &ControlMainWindow::on_worker_state,
            Qt::QueuedConnection);
    TLOG_DEBUG("Start init ControlMainWindow");
    connect(view, &ViewMainWindow::new_task_requested, this, &ControlMainWindow::new_task);
    connect(view, &ViewMainWindow::save_requested, this, &ControlMainWindow::save_task_xml);
    // The log closes last, so the lines written while the workers are being stopped still reach
    // it.
    connect(view, &ViewMainWindow::quit_requested, this, [this] {
        save_task_xml();
        delegate_->stop_all_task();
        close_log();
    });
    load_theme();
    // Needs the layout chosen by load_theme(), because it asks is_blue().
    load_function_button();

    task_model = new TaskModel(this);
    task_model->dialog_parent = view;
    task_model->workers = workers_.get();
    view->tvTask->setModel(task_model);
    QHeaderView* columns = view->tvTask->horizontalHeader();
    // Sets all columns to stretch first; the loops below then take out 2 to 6, leaving the name
    // and the kind to share the remaining width.
    columns->setSectionResizeMode(QHeaderView::Stretch);
    for (int c : {2, 3}) columns->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    for (int c : {4, 5, 6}) {
        columns->setSectionResizeMode(c, QHeaderView::Fixed);
        columns->resizeSection(c, 64);
    }
    view->tvTask->verticalHeader()->setDefaultSectionSize(34);
    view->tvTask->setAlternatingRowColors(true);
    view->tvTask->setSelectionBehavior(QAbstractItemView::SelectRows);
    connect(this, &ControlMainWindow::task_time_signal, task_model, &TaskModel::updateLastCallTime);
    delegate_ = new TaskDelegate(view->tvTask, this);
    view->tvTask->setItemDelegate(delegate_);
    connect(view, &ViewMainWindow::start_all_requested, delegate_, &TaskDelegate::start_all_task);
    connect(view, &ViewMainWindow::stop_all_requested, delegate_, &TaskDelegate::stop_all_task);

    connect(view->txtBrwLog, &QTextBrowser::anchorClicked, this, &ControlMainWindow::on_anchor_clicked);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, &ControlMainWindow::show_context_menu);

    view->create_tray_icon();
    view->show();
    // Runs after show(), so the restore question has a visible window behind it, and before the
    // background start, which takes its list of tasks when called.
    load_task_xml();
    TLOG_INFO(format("版本: {} {}", get_file_description(), join(get_version(), ".")));
    // the window is drawn first; the workers start from the event loop, in the background
    delegate_->start_all_task_in_background();
    TLOG_DEBUG("Done init ControlMainWindow");
}

// The order is spelled out because member destruction would end the supervisor only after this
// body, when the log is already closed.
ControlMainWindow::~ControlMainWindow()
{
    // the workers end with the window's controller; their events reach nothing after this
    workers_.reset();
    // the handlers must not reach the window's pane, nor the drain this controller, after it
    close_log();
}

void ControlMainWindow::init_logger()
{
    // Without a session there is no drain, and so no signal that updates the last call time.
    if (!session_) return;
    session_->start_drain([this](const std::string& uuid) {
        // from the drain thread: Qt queues the signal to the GUI thread
        emit task_time_signal(QString::fromStdString(uuid));
    });
}

// Reached on quit and again from the destructor, so it has to bear a second call.
void ControlMainWindow::close_log()
{
    for (LogWindowHandler* h : root_handlers<LogWindowHandler>()) h->set_log_signal(nullptr);
    if (session_) session_->close_log();
}

void ControlMainWindow::load_theme()
{
    TLOG_DEBUG("Start load theme");
    IniFile config = IniFile::read(app_file(sys_ini));
    const std::string theme = config.get("GUI", "theme").value_or("");
    // If the blue layout cannot be set up, the basic one replaces it and brings signals of its
    // own; register_signal() then serves both.
    if (!view->setup_blue()) {
        TLOG_ERROR(format("load theme failure: {}", theme));
        view->setup_basic();
        view->register_basic_signal();
    }
    view->register_signal();
    TLOG_DEBUG("Done load theme");
}

void ControlMainWindow::load_function_button()
{
    TLOG_DEBUG("Start load function button");
    IniFile config = IniFile::read(app_file(sys_ini));
    if (view->is_blue() && config.has_section("MENU")) {
        for (const auto& kind : task_kinds()) {
            // A kind gets its toolbar button only if [MENU] gives its key exactly 1; a missing key
            // or another value leaves it out. The buttons follow the order of task_kinds().
            if (config.get("MENU", kind.key).value_or("") != "1") continue;
            const QString k = QString::fromStdString(kind.key);
            // Widgets are found by prefix and key: a key UFX would look for actUFX and lblUFX. One
            // that is not found is passed over.
            if (auto b = view->kind_buttons.find(QStringLiteral("act") + k); b != view->kind_buttons.end()) {
                view->lytToolbar->addWidget(b->second, 0, Qt::AlignHCenter);
                b->second->show();
            }
            if (auto l = view->kind_labels.find(QStringLiteral("lbl") + k); l != view->kind_labels.end()) {
                view->lytToolbar->addWidget(l->second);
                l->second->show();
            }
            view->lytToolbar->addSpacing(10);
        }
        view->lytToolbar->addStretch();
        view->lytToolbar->addWidget(view->actAbout, 0, Qt::AlignHCenter);
        view->actAbout->show();
        view->lytToolbar->addSpacing(30);
    }
    TLOG_DEBUG("Done load function button");
}

// Handed to the task dialogs as their check, for new and edited tasks alike.
bool ControlMainWindow::check_task(const Task& task)
{
    if (task_model->has_same_name(task)) {
        QMessageBox::warning(view, QStringLiteral("警告"), QStringLiteral("任务名称已经存在"), QMessageBox::Ok);
        return false;
    }
    return true;
}

bool ControlMainWindow::load_task_xml()
{
    auto ask = ask_restore_ ? ask_restore_ : [this] {
        return QMessageBox::warning(view, QStringLiteral("保存任务"),
                                    QStringLiteral("上次保存任务时异常终止，是否恢复？"),
                                    QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    std::vector<TaskPtr> tasks;
    // The prefix selects the free function; the bare name would find this method. Whatever tasks
    // it delivered are added, even when it returns false.
    bool loaded = tavrin::load_task_xml(tasks, ask, task_file_name);
    for (const auto& t : tasks) task_model->addTask(t);
    return loaded;
}

bool ControlMainWindow::save_task_xml() { return tavrin::save_task_xml(task_model->tasks(), task_file_name); }

void ControlMainWindow::new_task(int kind)
{
    // A null result means that no task came out of the dialog, and then neither the table nor the
    // file changes.
    TaskPtr task = run_task_dialog(kind, view, nullptr, [this](const Task& t) { return check_task(t); });
    if (!task) return;
    task_model->addTask(task);  // a new task is not started
    save_task_xml();
}

void ControlMainWindow::edit_task(const TaskPtr& task)
{
    // Tested before the stop, so a task whose kind has no dialog keeps its worker.
    if (!task || !has_task_dialog(task->type)) return;
    // the edited task stays stopped, whether the dialog is accepted or not
    if (workers_->active(task->uuid)) TLOG_INFO(format("结束任务: {}", task->name));
    workers_->stop(task->uuid);
    task_model->refresh();
    TaskPtr edited = run_task_dialog(task->type, view, task, [this](const Task& t) { return check_task(t); });
    if (!edited) return;
    // Matched by uuid: the row keeps its place as long as the dialog keeps the uuid.
    task_model->setTask(edited);
    save_task_xml();
}

// Called once, by the constructor, and the result serves every worker. Without a session only the
// role is passed.
std::vector<std::string> ControlMainWindow::worker_args() const
{
    std::vector<std::string> args = {worker_role_arg};
    if (session_) {
        args.push_back(window_log_arg + session_->endpoints().window_log);
        args.push_back(file_log_arg + session_->endpoints().file_log);
    }
    return args;
}

void ControlMainWindow::on_worker_event(const WorkerSupervisor::Event& e)
{
    // on the worker's watcher thread: logging is safe here, the table is redrawn on the GUI thread
    if (e.state == WorkerState::FailedToStart) {
        TLOG_ERROR(format("启动任务失败：{}", e.name));
        try {
            // Rethrown just to reach the message. A FailedToStart event must carry an exception,
            // as rethrowing a null pointer is undefined.
            std::rethrow_exception(e.failure);
        } catch (const std::exception& ex) {
            TLOG_DEBUG(make_exception_str(ex));
        }
    } else if (e.state == WorkerState::Ended && e.exit_status != 0) {
        TLOG_ERROR(unexpected_end_text(e.name, e.exit_status));
    } else if (e.restart) {
        TLOG_INFO(format("重新启动任务：{}", e.name));
    }
    // Sent for every event, logged or not. The state travels as an int, which a queued connection
    // can carry without registering a type.
    emit worker_state_signal(QString::fromStdString(e.uuid), static_cast<int>(e.state), e.exit_status);
}

// A nonzero end sets the mark and the next Running clears it; an end with status 0 leaves the mark
// as it was.
void ControlMainWindow::on_worker_state(const QString& uuid, int state, int exit_status)
{
    const std::string key = uuid.toStdString();
    if (state == static_cast<int>(WorkerState::Ended) && exit_status != 0) {
        // A negative status is shown as a killed process, a positive one with its number: 3 gives
        // 退出码3.
        task_model->set_worker_failure(key, exit_status < 0
                                                ? QStringLiteral("任务进程被终止")
                                                : QStringLiteral("任务进程意外结束，退出码%1").arg(exit_status));
    } else if (state == static_cast<int>(WorkerState::Running)) {
        task_model->set_worker_failure(key, {});
    }
    task_model->refresh();
    view->tvTask->viewport()->update();
}

void ControlMainWindow::show_context_menu(const QPoint& pos)
{
    QMenu menu(view);
    QAction* edit = menu.addAction(QIcon(QStringLiteral(":/images/edit.png")), QStringLiteral("编辑"));
    QAction* del = menu.addAction(QIcon(QStringLiteral(":/images/delete.png")), QStringLiteral("删除"));
    // Blocks until the menu closes and gives null if it is dismissed, which matches neither
    // action. The choice applies to the table's current row, not to the one under the pointer.
    QAction* chosen = menu.exec(view->mapToGlobal(pos));
    if (chosen == edit) {
        if (view->tvTask->currentIndex().isValid()) on_action_edit_task(view->tvTask->currentIndex().row());
    } else if (chosen == del) {
        on_action_del_task();
    }
}

void ControlMainWindow::on_action_del_task()
{
    QModelIndex current = view->tvTask->currentIndex();
    if (!current.isValid()) return;
    task_model->deleteTask(current.row());
    save_task_xml();
}

// The log pane's links carry a task's uuid as their whole text. A link to a task deleted since
// finds nothing; otherwise the click stops that task's worker and opens its dialog.
void ControlMainWindow::on_anchor_clicked(const QUrl& link)
{
    const QString uuid = link.toString();
    if (uuid.isEmpty()) return;
    if (TaskPtr task = task_model->task(uuid)) edit_task(task);
}

void ControlMainWindow::on_action_edit_task(int row)
{
    if (TaskPtr task = task_model->getTask(row)) edit_task(task);
}

}  // namespace tavrin
