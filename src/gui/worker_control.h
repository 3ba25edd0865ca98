#pragma once
// Starts and stops the tasks' workers through the supervisor, for a row of the task table or
// for all of them, and redraws the table after.
#include <QObject>

#include <string>

#include "runtime/worker_supervisor.h"

class QTableView;

namespace tavrin {

class TaskModel;

class WorkerControl : public QObject {
    Q_OBJECT
public:
    WorkerControl(TaskModel* model, QTableView* view, WorkerSupervisor& workers, QObject* parent = nullptr);

    bool running(const std::string& uuid) const;

    void start_all_task();
    // Starts every task a few at a time from the event loop, so that the window stays drawn
    // and answers while many workers come up.
    void start_all_task_in_background();
    void stop_all_task();
    void start_stop_task(int row);
    void start_task(int row);
    void stop_task(int row);

private:
    void redraw();

    TaskModel* model_;
    QTableView* view_;
    WorkerSupervisor& workers_;
};

}  // namespace tavrin
