#pragma once
// The task table's model: one row a task, in the order of the task file.
#include <QAbstractTableModel>
#include <QDateTime>

#include <map>
#include <string>
#include <vector>

#include "model/task.h"
#include "runtime/run_history.h"
#include "runtime/worker_supervisor.h"

namespace tavrin {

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
    // The last run of each task from the run history (by uuid), shown in the last columns.
    void set_last_runs(std::map<std::string, RunEntry> runs);
    const RunEntry* last_run(const std::string& uuid) const;
    // The task's worker came up at `at` (or, with an invalid time, is down).
    void set_worker_started(const std::string& uuid, const QDateTime& at);
    // The row of a task; -1 when it has none.
    int row_of(const std::string& uuid) const;

public slots:
    void updateLastCallTime(const QString& uuid);

private:
    std::vector<TaskPtr> task_dict_;  // in row order; a task's uuid is its key
    std::map<std::string, QString> worker_failures_;  // by task
    std::map<std::string, RunEntry> last_runs_;  // by task
    std::map<std::string, QDateTime> worker_started_;  // by task, while its worker is up
};

// The columns the task table adds after its buttons.
inline constexpr int column_last_outcome = 7;
inline constexpr int column_last_run = 8;
inline constexpr int column_next_run = 9;
inline constexpr int task_table_columns = 10;

// The text of a task's kind column: the kind, and the client's sub-kind after a hyphen.
QString task_type_display(const Task& task);
// The text of the call-pattern column.
QString call_pattern_display(const Task& task);
// When the task's worker, up since `worker_started`, calls its task next, after its last run
// (`last`, when there is one); an invalid time when it will not (a manual task, a target task
// that has run, a worker that is down).
QDateTime next_run_time(const Task& task, const QDateTime& worker_started, const RunEntry* last);

}  // namespace tavrin
