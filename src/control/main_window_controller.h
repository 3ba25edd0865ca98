#pragma once
// The controller of the main window: the task table, the workers, the task file.
#include <QAbstractTableModel>
#include <QItemDelegate>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "model/task.h"
#include "runtime/worker_supervisor.h"
#include "util/constants.h"

class QTableView;

namespace tavrin {

class LogSession;
class ViewMainWindow;

class TaskModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TaskModel(QObject* parent = nullptr);

    static const QStringList& task_view_header();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    bool has_same_name(const Task& task) const;
    void addTask(const TaskPtr& task);
    void setTask(const TaskPtr& task);
    // Asks, then removes the row's task (its worker terminated first). False when not deleted.
    bool deleteTask(int row);
    TaskPtr getTask(int row) const;
    TaskPtr task(const QString& uuid) const;
    const std::vector<TaskPtr>& tasks() const { return task_dict_; }
    void refresh();

    // The parent widget of the question boxes.
    QWidget* dialog_parent = nullptr;
    // The workers of the tasks, stopped when their task is deleted.
    WorkerSupervisor* workers = nullptr;

    // The task's worker ended unexpectedly (shown in its row), or that is over.
    void set_worker_failure(const std::string& uuid, const QString& text);

public slots:
    void updateLastCallTime(const QString& uuid);

private:
    std::vector<TaskPtr> task_dict_;  // in row order; a task's uuid is its key
    std::map<std::string, QString> worker_failures_;  // by task
};

// The text of a task's kind column: the kind, and the client's sub-kind after a hyphen.
QString task_type_display(const Task& task);
// The text of the call-pattern column.
QString call_pattern_display(const Task& task);

// Starts and stops the workers of the rows and draws the rows' buttons.
class TaskDelegate : public QItemDelegate {
    Q_OBJECT
public:
    TaskDelegate(QTableView* view, class ControlMainWindow* control);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    void start_all_task();
    // Starts every task a few at a time from the event loop, so that the window stays drawn
    // and answers while many workers come up.
    void start_all_task_in_background();
    void stop_all_task();
    void start_stop_task(int row);
    void start_task(int row);
    void stop_task(int row);

private:
    TaskModel* model() const;
    int row_of(QWidget* button) const;
    QTableView* view_;
    class ControlMainWindow* control_;
};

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
    TaskDelegate* task_delegate() const { return delegate_; }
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
    TaskDelegate* delegate_ = nullptr;
    std::function<bool()> ask_restore_;
    std::string executable_;
};

}  // namespace tavrin
