#pragma once
// The controller of the main window: it builds the window's table, loads and saves the task
// file, opens the task dialogs and hands the rows' workers to `WorkerControl`.
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "gui/task_table_model.h"
#include "gui/worker_control.h"
#include "model/task.h"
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
};

}  // namespace tavrin
