#pragma once
// The task table's model: one row a task, in the order of the task file.
#include <QAbstractTableModel>

#include <map>
#include <string>
#include <vector>

#include "model/task.h"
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

}  // namespace tavrin
