/*
 * Joins the main window's widgets to the task list, the worker processes and the stored run
 * history. The constructor wires it all in a fixed order: logging, supervisor, theme, table,
 * signals, then the task file, a first look at the history and last the start of the workers.
 * Worker events arrive on other threads and are turned into queued signals, so tables and panels
 * are touched on the GUI thread. Changes of a worker and a timer both lead to refresh_history,
 * which feeds the table's last runs, the alerts and the history panel. Edits go through a dialog
 * with the task's worker stopped, and accepted ones are saved at once.
 */
#include "gui/main_window_controller.h"

#include <QApplication>
#include <QColor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTime>
#include <QUrl>

#include "gui/about_dialog.h"
#include "gui/main_window.h"
#include "gui/row_buttons.h"
#include "gui/task_dialog_controller.h"
#include "logging/logger_process.h"
#include "model/task_file.h"
#include "model/task_kind.h"
#include "platform/process.h"
#include "runtime/run_history.h"
#include "runtime/worker_args.h"
#include "util/constants.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/settings_ini.h"
#include "util/text.h"

namespace tavrin {

// --- controller -------------------------------------------------------------------------

ControlMainWindow::ControlMainWindow(ViewMainWindow* view_, LogSession* session, std::function<bool()> ask_restore,
                                     std::string executable)
    : view(view_), session_(session), ask_restore_(std::move(ask_restore)),
      executable_(executable.empty() ? worker_program() : executable)
{
    // Runs before the supervisor is built, as worker_args() below passes the session's log
    // endpoints on to the workers.
    init_logger();
    // a program given to the controller runs every task; otherwise each kind's own
    WorkerSupervisor::Options options{executable_, worker_args(), {}};
    // Tests the parameter, not executable_: the member has already been filled with
    // worker_program() when the parameter was empty, so it could no longer tell the two cases
    // apart.
    if (executable.empty()) options.program_for = [](const Task& t) { return worker_program_for(t.type); };
    options.history_file = app_file(history_file);
    workers_ = std::make_unique<WorkerSupervisor>(std::move(options),
                                                  [this](const WorkerSupervisor::Event& e) { on_worker_event(e); });
    // Queued whichever thread emits, because on_worker_event runs on a watcher thread while
    // on_worker_state changes widgets. The connection must exist before the first worker starts,
    // or that worker's Running state would be lost.
    connect(this, &ControlMainWindow::worker_state_signal, this, &ControlMainWindow::on_worker_state,
            Qt::QueuedConnection);
    TLOG_DEBUG("Start init ControlMainWindow");
    connect(view, &ViewMainWindow::new_task_requested, this, &ControlMainWindow::new_task);
    connect(view, &ViewMainWindow::save_requested, this, &ControlMainWindow::save_task_xml);
    // The log is closed last, so that what is logged while the workers stop still has somewhere to
    // go. The lambda reads worker_control_ when the signal fires; the member is null until it is
    // set further down.
    connect(view, &ViewMainWindow::quit_requested, this, [this] {
        save_task_xml();
        worker_control_->stop_all_task();
        close_log();
    });
    load_theme();
    load_function_button();

    // The model goes into the view before the columns are set up and before selectionModel() is
    // used: a header has no sections to configure without a model, and setModel replaces the
    // selection model, which would drop a connection made earlier.
    task_model = new TaskModel(this);
    task_model->dialog_parent = view;
    task_model->workers = workers_.get();
    view->tvTask->setModel(task_model);
    QHeaderView* columns = view->tvTask->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Stretch);
    // These override the Stretch mode set for the whole header just above, so they have to come
    // after it.
    for (int c : {2, 3, column_last_outcome, column_last_run, column_next_run})
        columns->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    // The columns that TaskDelegate fills with buttons; a fixed 64 pixels keeps them from growing
    // with the window.
    for (int c : {4, 5, 6}) {
        columns->setSectionResizeMode(c, QHeaderView::Fixed);
        columns->resizeSection(c, 64);
    }
    view->tvTask->verticalHeader()->setDefaultSectionSize(34);
    view->tvTask->setAlternatingRowColors(true);
    view->tvTask->setSelectionBehavior(QAbstractItemView::SelectRows);
    connect(this, &ControlMainWindow::task_time_signal, task_model, &TaskModel::updateLastCallTime);
    worker_control_ = new WorkerControl(task_model, view->tvTask, *workers_, this);
    // setItemDelegate does not take ownership; the delegate is freed by its parent, the table. Its
    // edit callback comes back to on_action_edit_task, the same way in as the context menu's.
    view->tvTask->setItemDelegate(
        new TaskDelegate(view->tvTask, task_model, worker_control_, [this](int row) { on_action_edit_task(row); }));
    connect(view, &ViewMainWindow::start_all_requested, worker_control_, &WorkerControl::start_all_task);
    connect(view, &ViewMainWindow::stop_all_requested, worker_control_, &WorkerControl::stop_all_task);

    connect(view->txtBrwLog, &QTextBrowser::anchorClicked, this, &ControlMainWindow::on_anchor_clicked);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, &ControlMainWindow::show_context_menu);

    view->create_tray_icon();
    // Without a tray icon an alert is dropped silently, though alert_if_failed still records it as
    // given.
    notify = [this](const QString& title, const QString& text) {
        if (view->tray_icon) view->tray_icon->showMessage(title, text, QSystemTrayIcon::Critical);
    };
    open_folder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    // alerted_task_ is read at the click, not when the message was shown, so a click opens the
    // task of the latest alert.
    if (view->tray_icon)
        connect(view->tray_icon, &QSystemTrayIcon::messageClicked, this, [this] { show_task_history(alerted_task_); });
    connect(view->tvTask->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { show_selected_history(); });
    // The panel sends the path of a file, and the folder around it is opened: "/data/out/a.csv"
    // opens "/data/out".
    connect(view->historyPanel, &RunHistoryPanel::file_open_requested, this,
            [this](const QString& path) { open_folder(QFileInfo(path).absolutePath()); });
    connect(view->historyPanel, &RunHistoryPanel::search_requested, this, &ControlMainWindow::search_log);
    // The timer polls without force, so a tick with an unchanged history version ends before the
    // tables are touched.
    history_timer_ = new QTimer(this);
    connect(history_timer_, &QTimer::timeout, this, [this] { refresh_history(false); });
    history_timer_->start(history_poll_ms);
    view->show();
    // Loaded after show(), so that the question about a cut-off save appears over a visible
    // window, and before the refresh, which passes the task names to the panel.
    load_task_xml();
    // This first look sets seen_through_ before any worker starts, so that runs the workers write
    // from now on count as new and can raise alerts.
    refresh_history();
    TLOG_INFO(format("版本: {} {}", get_file_description(), join(get_version(), ".")));
    // the window is drawn first; the workers start from the event loop, in the background
    worker_control_->start_all_task_in_background();
    TLOG_DEBUG("Done init ControlMainWindow");
}

ControlMainWindow::~ControlMainWindow()
{
    // the workers end with the window's controller; their events reach nothing after this
    workers_.reset();
    // the handlers must not reach the window's pane, nor the drain this controller, after it
    close_log();
}

// Without a session nothing is drained and no task_time_signal is emitted. The callback runs off
// the GUI thread, so it must do no more than emit.
void ControlMainWindow::init_logger()
{
    if (!session_) return;
    session_->start_drain([this](const std::string& uuid) {
        // from the drain thread: Qt queues the signal to the GUI thread
        emit task_time_signal(QString::fromStdString(uuid));
    });
}

// Runs on quit and again from the destructor, so each step has to bear a second call. The window
// handlers are cut off first, then the session is closed.
void ControlMainWindow::close_log()
{
    for (LogWindowHandler* h : root_handlers<LogWindowHandler>()) h->set_log_signal({});
    if (session_) session_->close_log();
}

void ControlMainWindow::load_theme()
{
    TLOG_DEBUG("Start load theme");
    IniFile config = IniFile::read(app_file(sys_ini));
    const std::string theme = config.get("GUI", "theme").value_or("");
    // When the blue layout cannot be set up, the basic one takes its place and gets its own
    // signals in addition; register_signal() then runs for either layout.
    if (!view->setup_blue()) {
        TLOG_ERROR(format("load theme failure: {}", theme));
        view->setup_basic();
        view->register_basic_signal();
    }
    view->register_signal();
    TLOG_DEBUG("Done load theme");
}

// Fills the toolbar of the blue layout with the task kinds that the MENU section sets to exactly
// "1"; a missing key or other value leaves the kind out. It depends on load_theme having chosen
// the layout, and the buttons follow the order of task_kinds(), not that of the ini file.
void ControlMainWindow::load_function_button()
{
    TLOG_DEBUG("Start load function button");
    IniFile config = IniFile::read(app_file(sys_ini));
    if (view->is_blue() && config.has_section("MENU")) {
        for (const auto& kind : task_kinds()) {
            if (config.get("MENU", kind.key).value_or("") != "1") continue;
            const QString k = QString::fromStdString(kind.key);
            // Buttons and labels are looked up by name, "act" or "lbl" followed by the kind's key.
            // A key without such a widget is passed over, so renaming either side makes the entry
            // vanish without an error.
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

// Handed to the task dialog as its check, for new and edited tasks alike. It shows the warning
// itself, so the dialog needs only the false result.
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
    // The namespace is needed: inside the class the plain name finds the member function, which
    // hides the free one. The tasks that end up in the list are added whatever the result is.
    bool loaded = tavrin::load_task_xml(tasks, ask, task_file_name);
    for (const auto& t : tasks) task_model->addTask(t);
    return loaded;
}

bool ControlMainWindow::save_task_xml() { return tavrin::save_task_xml(task_model->tasks(), task_file_name); }

void ControlMainWindow::new_task(int kind)
{
    TaskPtr task = run_task_dialog(kind, view, nullptr, [this](const Task& t) { return check_task(t); });
    // Null means the dialog gave no task, so neither the table nor the file changes.
    if (!task) return;
    task_model->addTask(task);  // a new task is not started
    save_task_xml();
}

void ControlMainWindow::edit_task(const TaskPtr& task)
{
    // Checked before the worker is stopped, so that a task whose kind has no dialog keeps running.
    if (!task || !has_task_dialog(task->type)) return;
    // the edited task stays stopped, whether the dialog is accepted or not
    if (workers_->active(task->uuid)) TLOG_INFO(format("结束任务: {}", task->name));
    workers_->stop(task->uuid);
    // The dialog holds this function until it closes, so the table is refreshed first to show the
    // task as stopped meanwhile.
    task_model->refresh();
    TaskPtr edited = run_task_dialog(task->type, view, task, [this](const Task& t) { return check_task(t); });
    if (!edited) return;
    task_model->setTask(edited);
    save_task_xml();
}

// Called once, while the constructor builds the supervisor's options, so session_ must already be
// set and later workers get the same arguments. Without a session a worker receives its role
// alone.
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
            // An exception_ptr gives access to its exception only by throwing it again, so a
            // FailedToStart event has to carry one.
            std::rethrow_exception(e.failure);
        } catch (const std::exception& ex) {
            TLOG_DEBUG(make_exception_str(ex));
        }
    } else if (e.state == WorkerState::Ended && e.exit_status != 0) {
        TLOG_ERROR(unexpected_end_text(e.name, e.exit_status));
    } else if (e.restart) {
        TLOG_INFO(format("重新启动任务：{}", e.name));
    }
    // Sent for each event, logged or not, as the GUI needs the plain state changes too. The state
    // travels as an int and is compared with the enum again in on_worker_state.
    emit worker_state_signal(QString::fromStdString(e.uuid), static_cast<int>(e.state), e.exit_status);
}

void ControlMainWindow::on_worker_state(const QString& uuid, int state, int exit_status)
{
    const std::string key = uuid.toStdString();
    // A negative status is shown as a killed process, a positive one as its exit code: 3 gives
    // "退出码3". An end with status 0 sets no failure, and a new Running state clears the old text.
    if (state == static_cast<int>(WorkerState::Ended) && exit_status != 0) {
        task_model->set_worker_failure(key, exit_status < 0
                                                ? QStringLiteral("任务进程被终止")
                                                : QStringLiteral("任务进程意外结束，退出码%1").arg(exit_status));
    } else if (state == static_cast<int>(WorkerState::Running)) {
        task_model->set_worker_failure(key, {});
    }
    // An empty QDateTime stands for "not running", so any state but Running clears the start time.
    task_model->set_worker_started(key, state == static_cast<int>(WorkerState::Running) ? now() : QDateTime());
    refresh_history();
    task_model->refresh();
    // Repainting makes TaskDelegate::paint run, which is where the row's button changes between
    // start and stop.
    view->tvTask->viewport()->update();
}

void ControlMainWindow::show_context_menu(const QPoint& pos)
{
    QMenu menu(view);
    QAction* edit = menu.addAction(QIcon(QStringLiteral(":/images/edit.png")), QStringLiteral("编辑"));
    QAction* del = menu.addAction(QIcon(QStringLiteral(":/images/delete.png")), QStringLiteral("删除"));
    // exec blocks until the menu closes and returns null when it is dismissed, which matches
    // neither action. Both actions work on the table's current row.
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

void ControlMainWindow::on_anchor_clicked(const QUrl& link)
{
    // The whole link is the task's uuid. The log pane can outlive a task, so a uuid that finds no
    // task is ignored.
    const QString uuid = link.toString();
    if (uuid.isEmpty()) return;
    if (TaskPtr task = task_model->task(uuid)) edit_task(task);
}

void ControlMainWindow::on_action_edit_task(int row)
{
    if (TaskPtr task = task_model->getTask(row)) edit_task(task);
}

// Opens the history on first use. A failed open leaves the pointer null, so the next call tries
// again; callers must accept null and should not keep the pointer, since refresh_history may drop
// the object.
RunHistory* ControlMainWindow::history()
{
    if (history_) return history_.get();
    try {
        history_ = std::make_unique<RunHistory>(app_file(history_file));
    } catch (const std::exception& e) {
        TLOG_DEBUG(e.what());  // the workers report a history they cannot write
    }
    return history_.get();
}

void ControlMainWindow::refresh_history(bool force)
{
    RunHistory* h = history();
    if (!h) return;
    try {
        // a look costs one query while no worker has written since the last
        const std::int64_t version = h->version();
        if (!force && version == seen_version_) return;
        seen_version_ = version;
        std::map<std::string, RunEntry> last;
        std::int64_t newest = 0;
        for (auto& r : h->last_runs()) {
            newest = std::max(newest, r.id);
            last[r.uuid] = std::move(r);
        }
        // The first look only notes the highest id, so failures from earlier sessions raise no
        // alert. An empty history gives 0, which is no longer negative, so the next look already
        // handles new runs.
        if (seen_through_ < 0) {
            seen_through_ = newest;
        } else {
            // seen_through_ moves only across an unbroken row of ended runs, which needs ids in
            // ascending order. From 10, with 11 ended, 12 open and 13 ended, it stops at 11 while
            // 13 is alerted and kept in seen_runs_. Once 12 ends, 12 is alerted, 13 is not alerted
            // again, and the mark reaches 13.
            bool all_ended = true;
            for (const auto& r : h->runs_after(seen_through_)) {
                if (!r.ended) {
                    all_ended = false;
                    continue;
                }
                if (seen_runs_.insert(r.id).second) alert_if_failed(r);
                if (all_ended) seen_through_ = r.id;
            }
            // Ids up to the mark will not be asked for again, so dropping them keeps the set
            // small.
            seen_runs_.erase(seen_runs_.begin(), seen_runs_.upper_bound(seen_through_));
        }
        task_model->set_last_runs(std::move(last));
    } catch (const std::exception& e) {
        TLOG_DEBUG(e.what());
        // The object is dropped after a failed query, so that the next look opens the history
        // afresh.
        history_.reset();
        return;
    }
    QStringList names;
    for (const auto& t : task_model->tasks()) names << QString::fromStdString(t->name);
    view->historyPanel->set_task_names(names);
    show_selected_history();
}

// A suppressed failure does not renew last_alert_, so the quiet time counts from the last alert
// given. After one at 12:00:00, a failure at 12:05:00 is silent and one at 12:10:00 alerts again,
// 600 seconds not being below the limit.
void ControlMainWindow::alert_if_failed(const RunEntry& run)
{
    if (run.outcome != outcome_error) return;
    const QDateTime at = now();
    auto last = last_alert_.find(run.uuid);
    if (last != last_alert_.end() && last->second.secsTo(at) < alert_quiet_seconds) return;
    last_alert_[run.uuid] = at;
    alerted_task_ = run.uuid;
    // The fallback text when the run kept no ERROR line; otherwise the first such line is shown,
    // not the last.
    QString first = QStringLiteral("运行出错");
    for (const auto& l : run.lines)
        if (l.level == "ERROR") {
            first = QString::fromStdString(l.text);
            break;
        }
    if (notify) notify(QStringLiteral("任务[%1]运行出错").arg(QString::fromStdString(run.task)), first);
}

void ControlMainWindow::show_selected_history()
{
    const QModelIndex current = view->tvTask->currentIndex();
    TaskPtr task = current.isValid() ? task_model->getTask(current.row()) : nullptr;
    RunHistory* h = task ? history() : nullptr;
    std::vector<RunEntry> runs;
    if (h) {
        try {
            runs = h->runs(task->uuid, 200);
        } catch (const std::exception& e) {
            TLOG_DEBUG(e.what());
        }
    }
    // redrawn only when what it shows changed, so that an open run keeps its expansion
    std::string signature = task ? task->uuid : std::string();
    for (const auto& r : runs) signature += "|" + std::to_string(r.id) + r.outcome;
    if (signature == shown_signature_) return;
    shown_signature_ = signature;
    view->historyPanel->show_runs(task ? QString::fromStdString(task->name) : QString(), runs);
}

void ControlMainWindow::show_task_history(const std::string& uuid)
{
    // The window comes up even when the task has been deleted since the alert; only the selection
    // is skipped then.
    view->showNormal();
    view->raise();
    view->activateWindow();
    const int row = task_model->row_of(uuid);
    if (row < 0) return;
    view->tvTask->selectRow(row);
    view->tvTask->setCurrentIndex(task_model->index(row, 0));
    view->historyPanel->setCurrentIndex(0);
    // setCurrentIndex already triggers this through currentRowChanged, but not when the row was
    // current before. A second call costs a query and no redraw, thanks to the signature.
    show_selected_history();
}

void ControlMainWindow::search_log()
{
    std::vector<RunEntry> runs;
    // A history that cannot be opened or read leaves the list empty, and the search then covers
    // the log files alone.
    if (RunHistory* h = history()) {
        try {
            runs = h->runs();
        } catch (const std::exception& e) {
            TLOG_DEBUG(e.what());
        }
    }
    view->historyPanel->show_hits(
        search_logs(QString::fromStdString(path_text(app_path("logs"))), runs, view->historyPanel->query()));
}

}  // namespace tavrin
