/*
 * Turns start and stop requests for a row, or for the whole table, into supervisor calls, finding
 * the task through the model. start_task() and stop_task() do not redraw; the toggle and the
 * whole-table operations do so once they are through. The background start works from a list of
 * uuids taken at the call and looks the rows up again at each turn, because the table may change
 * in between.
 */
#include "gui/worker_control.h"

#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "gui/task_table_model.h"
#include "util/constants.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

WorkerControl::WorkerControl(TaskModel* model, QTableView* view, WorkerSupervisor& workers, QObject* parent)
    : QObject(parent), model_(model), view_(view), workers_(workers)
{}

bool WorkerControl::running(const std::string& uuid) const { return workers_.active(uuid); }

void WorkerControl::redraw()
{
    model_->refresh();
    view_->viewport()->update();
}

void WorkerControl::start_task(int row)
{
    TaskPtr task = model_->getTask(row);
    if (!task) return;
    TLOG_INFO(format("开始任务：{}", task->name));
    workers_.start(*task);
}

void WorkerControl::stop_task(int row)
{
    TaskPtr task = model_->getTask(row);
    if (!task) return;
    // also drops a restart that is pending after an unexpected end
    if (workers_.active(task->uuid)) TLOG_INFO(format("结束任务: {}", task->name));
    workers_.stop(task->uuid);
}

void WorkerControl::start_stop_task(int row)
{
    TaskPtr task = model_->getTask(row);
    if (!task) return;
    if (workers_.active(task->uuid)) stop_task(row);
    else start_task(row);
    redraw();
}

void WorkerControl::start_all_task()
{
    TLOG_INFO("开始所有任务");
    for (int row = 0; row < model_->rowCount(); ++row) start_task(row);
    redraw();
}

void WorkerControl::start_all_task_in_background()
{
    TLOG_INFO("开始所有任务");
    auto pending = std::make_shared<std::vector<std::string>>();
    for (const auto& task : model_->tasks()) pending->push_back(task->uuid);
    // Reversed so that pop_back() yields table order: tasks A, B, C are held as C, B, A, and A
    // starts first.
    std::reverse(pending->begin(), pending->end());
    auto step = std::make_shared<std::function<void()>>();
    // A strong pointer inside the function would make it own itself and never be freed. The queued
    // timer holds the strong one, so the function goes away after the last turn.
    std::weak_ptr<std::function<void()>> again = step;
    *step = [this, pending, again] {
        // a few per turn of the event loop
        for (size_t i = 0; i < workers_started_together && !pending->empty(); ++i) {
            const std::string uuid = pending->back();
            pending->pop_back();
            const auto& tasks = model_->tasks();
            // A task deleted meanwhile matches no row, and one already started by hand is passed
            // over.
            for (size_t row = 0; row < tasks.size(); ++row)
                if (tasks[row]->uuid == uuid && !workers_.active(uuid)) start_task(static_cast<int>(row));
        }
        redraw();
        // With 7 tasks and 3 a turn this takes three turns of 3, 3 and 1. Having this object as
        // context, a queued turn is dropped if the object is destroyed first.
        if (auto next = again.lock(); next && !pending->empty()) QTimer::singleShot(0, this, [next] { (*next)(); });
    };
    QTimer::singleShot(0, this, [step] { (*step)(); });
}

void WorkerControl::stop_all_task()
{
    TLOG_INFO("结束所有任务");
    // Logs the tasks of the table whether or not their workers are up.
    for (const auto& task : model_->tasks()) TLOG_INFO(format("结束任务：{}", task->name));
    workers_.stop_all();
    redraw();
}

}  // namespace tavrin
