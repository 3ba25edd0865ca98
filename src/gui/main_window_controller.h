#pragma once
// The controller of the main window: it builds the window's table, loads and saves the task
// file, opens the task dialogs and hands the rows' workers to `WorkerControl`.
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "gui/task_table_model.h"
#include "gui/worker_control.h"
#include "model/task.h"
#include "runtime/run_history.h"
#include "runtime/worker_supervisor.h"
#include "util/constants.h"

class QTableView;

namespace tavrin {

class LogSession;
class ViewMainWindow;

class ControlMainWindow : public QObject {
    Q_OBJECT
public:
    // Builds the window's layout, loads the task file and starts every task. `ask_restore`
    // answers the question about a save that was cut off (a message box when not given).
    // `executable`: the program the workers run (this one when empty).
    ControlMainWindow(ViewMainWindow* view, LogSession* session, std::function<bool()> ask_restore = {},
                      std::string executable = {});
    ~ControlMainWindow() override;

    ViewMainWindow* view;
    TaskModel* task_model;
    std::string task_file_name{task_serialize_file};

    void init_logger();
    void close_log();
    void load_theme();
    void load_function_button();
    bool check_task(const Task& task);
    bool load_task_xml();
    bool save_task_xml();
    // A new task of a kind, through its dialog.
    void new_task(int kind);
    void edit_task(const TaskPtr& task);
    WorkerControl* worker_control() const { return worker_control_; }
    WorkerSupervisor& workers() { return *workers_; }
    const std::string& executable() const { return executable_; }

    // The run history in the window: the table's last columns, the selected task's runs, the
    // alerts. Read from logs/history.db every `history_poll` and when a worker changes.
    // `force`: also when the history has not changed since the last look (a worker changed).
    void refresh_history(bool force = true);
    // Shows the window with the task selected and its runs open (an alert's click).
    void show_task_history(const std::string& uuid);
    // Searches the logs as the history panel's search bar asks.
    void search_log();
    // What the window does outside itself, replaceable in tests: an alert (the tray's message),
    // the time, the opening of a file's folder.
    std::function<void(const QString& title, const QString& text)> notify;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    std::function<void(const QString& folder)> open_folder;
    // The task the last alert named: its click shows that task.
    const std::string& alerted_task() const { return alerted_task_; }

signals:
    void task_time_signal(const QString& uuid);
    // A task's worker changed state (queued to the GUI thread).
    void worker_state_signal(const QString& uuid, int state, int exit_status);

public slots:
    void show_context_menu(const QPoint& pos);
    void on_action_del_task();
    void on_anchor_clicked(const QUrl& link);
    void on_action_edit_task(int row);

private slots:
    void on_worker_state(const QString& uuid, int state, int exit_status);

private:
    // The arguments of a worker: its role and the log queues.
    std::vector<std::string> worker_args() const;
    void on_worker_event(const WorkerSupervisor::Event& e);

    LogSession* session_;
    std::unique_ptr<WorkerSupervisor> workers_;
    WorkerControl* worker_control_ = nullptr;
    std::function<bool()> ask_restore_;
    std::string executable_;

    // The history panel shows the selected task's runs.
    void show_selected_history();
    // An alert for a run that ended in error, at most one per task every alert_quiet.
    void alert_if_failed(const RunEntry& run);
    RunHistory* history();
    std::unique_ptr<RunHistory> history_;
    QTimer* history_timer_ = nullptr;
    // Runs up to here were all seen ended (alerted when they failed); later ones that were
    // seen ended are in seen_runs_. -1: not read yet (what the history held before is not
    // alerted).
    std::int64_t seen_through_ = -1;
    std::set<std::int64_t> seen_runs_;
    std::map<std::string, QDateTime> last_alert_;
    std::string alerted_task_;
    std::string shown_signature_;  // of the runs the panel shows
    std::int64_t seen_version_ = -1;  // the history's version at the last look
};

inline constexpr int history_poll_ms = 2000;
inline constexpr qint64 alert_quiet_seconds = 10 * 60;

}  // namespace tavrin
