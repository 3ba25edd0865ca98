/*
 * Presents the task list as table rows, joining the tasks' own fields with three maps keyed by
 * uuid: worker failures, last runs and worker start times. data() works out the cell texts on
 * demand, including the next run, which next_run_time() predicts from the schedule, the worker's
 * start and the last run. Changes to runs and start times announce just the cells they touch,
 * while adding or deleting a task resets the model. set_worker_failure() only stores its text, so
 * the new colour shows when the row is next repainted, for instance after refresh().
 */
#include "gui/task_table_model.h"

#include <QColor>
#include <QMessageBox>
#include <QTime>

#include <algorithm>
#include <functional>

#include "gui/run_history_panel.h"
#include "model/task_kind.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

TaskModel::TaskModel(QObject* parent) : QAbstractTableModel(parent) {}

const QStringList& TaskModel::task_view_header()
{
    // The order must match the column numbers used in data() and the column constants, and the
    // length must equal task_table_columns, because headerData() indexes the list up to that
    // bound.
    static const QStringList header = {QStringLiteral("任务名称"), QStringLiteral("任务类型"),
                                       QStringLiteral("调度模式"), QStringLiteral("最后调度时间"),
                                       QStringLiteral("启停"),     QStringLiteral("编辑"),
                                       QStringLiteral("删除"),     QStringLiteral("最后结果"),
                                       QStringLiteral("最后运行"), QStringLiteral("下次运行")};
    return header;
}

int TaskModel::rowCount(const QModelIndex& parent) const
{
    // A cell has no children: in a flat table a valid parent has to give 0.
    return parent.isValid() ? 0 : static_cast<int>(task_dict_.size());
}

int TaskModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : task_table_columns; }

QString task_type_display(const Task& task)
{
    QString text = QString::fromStdString(task_type_text(task.type));
    RecordPtr client = task.filter ? task.filter->client : nullptr;
    if (!client) return text;
    std::string field;
    std::function<std::string(int)> table;
    // The first kind that recognises the client supplies both the field to read and the table that
    // turns its number into text. If none does, the field name stays empty and the type text
    // stands alone.
    for (const auto& k : task_kinds()) {
        if (!k.client_sub_kind) continue;
        if (auto sub = k.client_sub_kind(*client)) {
            field = sub->field;
            table = sub->texts;
            break;
        }
    }
    if (field.empty()) return text;
    Value v = client->get(field);
    // An empty value adds nothing, unless it is held as an integer, which still goes through the
    // text table.
    if (v.is_empty() && !v.is<long long>()) return text;
    std::string sub = table && v.is<long long>() ? table(static_cast<int>(v.as<long long>())) : std::string();
    return text + QStringLiteral("-") + QString::fromStdString(sub);
}

QString call_pattern_display(const Task& task)
{
    if (!task.timer_param) return {};
    QString text = QString::fromStdString(repeated_pattern_text(task.timer_param->repeated_pattern));
    // An interval of 5 adds "(间隔5分钟)" to the pattern's text.
    if (task.timer_param->repeated_pattern == RepeatedPatternRepeated)
        text += QStringLiteral("(间隔%1分钟)").arg(task.timer_param->interval);
    return text;
}

QDateTime next_run_time(const Task& task, const QDateTime& worker_started, const RunEntry* last)
{
    if (!worker_started.isValid() || !task.timer_param) return {};
    const TimerParam& p = *task.timer_param;
    // the last run of this worker, if it made one
    QDateTime last_end;
    if (last && last->ended) {
        const QDateTime started = QDateTime::fromString(QString::fromStdString(last->started), "yyyy-MM-dd HH:mm:ss");
        // History times have whole seconds while the worker's start may carry milliseconds. With a
        // start at 10:00:00.700, a run recorded as 10:00:00 looks earlier, but the one second of
        // slack still counts it as this worker's.
        if (started.isValid() && started >= worker_started.addSecs(-1))
            last_end = QDateTime::fromString(QString::fromStdString(*last->ended), "yyyy-MM-dd HH:mm:ss");
    }
    // A run without an end time is taken as still going on, and no next time is predicted while it
    // lasts.
    const bool running = last && !last->ended;
    switch (p.repeated_pattern) {
    case RepeatedPatternTimer:
        // This pattern fires once, the interval after the worker's start: started at 08:00 with
        // interval 10, it shows 08:10 until the run begins and nothing afterwards.
        if (last_end.isValid() || running) return {};
        return worker_started.addSecs(qint64(p.interval) * 60);
    case RepeatedPatternRepeated: {
        if (running) return {};
        // the worker passes at once, then after each pause; a pass outside the daily window is
        // skipped
        const qint64 step = qint64(std::max(p.interval, 1)) * 60;
        QDateTime next = last_end.isValid() ? last_end.addSecs(step) : worker_started;
        // At the smallest step 2880 tries span two days, so a window that accepts no pass ends the
        // search instead of looping forever. For a window from 09:00 to 18:00, interval 30 and a
        // last end at 17:45, the tries go 18:15, 18:45 and so on, until 09:15 the next day is
        // accepted.
        for (int i = 0; i < 2 * 24 * 60; ++i, next = next.addSecs(step)) {
            const QTime t = next.time();
            try {
                if (p.check_time(ClockTime{t.hour(), t.minute(), t.second()})) return next;
            } catch (const std::exception&) {
                // A window that cannot be evaluated gives no prediction rather than an exception
                // inside data().
                return {};
            }
        }
        return {};
    }
    default: return {};
    }
}

void TaskModel::set_last_runs(std::map<std::string, RunEntry> runs)
{
    last_runs_ = std::move(runs);
    // With no rows the last row would be -1 and the index invalid, hence the guard.
    if (rowCount() > 0) emit dataChanged(index(0, column_last_outcome), index(rowCount() - 1, column_next_run));
}

const RunEntry* TaskModel::last_run(const std::string& uuid) const
{
    auto it = last_runs_.find(uuid);
    // Points into the map, so it must not be kept across set_last_runs(), which replaces the map.
    return it == last_runs_.end() ? nullptr : &it->second;
}

void TaskModel::set_worker_started(const std::string& uuid, const QDateTime& at)
{
    if (at.isValid()) worker_started_[uuid] = at;
    else worker_started_.erase(uuid);
    // The time is kept even when the uuid has no row yet; a row added later picks it up.
    const int row = row_of(uuid);
    if (row >= 0) emit dataChanged(index(row, column_next_run), index(row, column_next_run));
}

int TaskModel::row_of(const std::string& uuid) const
{
    for (size_t row = 0; row < task_dict_.size(); ++row)
        if (task_dict_[row]->uuid == uuid) return static_cast<int>(row);
    return -1;
}

void TaskModel::set_worker_failure(const std::string& uuid, const QString& text)
{
    // An empty text means the failure is over and clears the mark.
    if (text.isEmpty()) worker_failures_.erase(uuid);
    else worker_failures_[uuid] = text;
}

QVariant TaskModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Task& t = *task_dict_[static_cast<size_t>(index.row())];
    // Answered without looking at the column, so the whole row turns red and shows the failure as
    // its tooltip.
    if (role == Qt::ToolTipRole || role == Qt::ForegroundRole) {
        // a worker that ended unexpectedly marks its row until the task runs again
        auto failure = worker_failures_.find(t.uuid);
        if (failure == worker_failures_.end()) return {};
        return role == Qt::ToolTipRole ? QVariant(failure->second) : QVariant(QColor(Qt::red));
    }
    const RunEntry* last = this->last_run(t.uuid);
    if (role == Qt::DecorationRole && index.column() == column_last_outcome)
        return last ? QVariant(outcome_icon(last->outcome)) : QVariant();
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
    case 0: return QString::fromStdString(t.name);
    case 1: return task_type_display(t);
    case 2: return call_pattern_display(t);
    case 3: return QString::fromStdString(t.last_call_time);
    case column_last_outcome: return last ? outcome_display(last->outcome) : QString();
    case column_last_run: return last ? QString::fromStdString(last->started) : QString();
    case column_next_run: {
        // A worker that is down has no entry, which leads to an invalid time and an empty cell.
        auto started = worker_started_.find(t.uuid);
        const QDateTime next = next_run_time(t, started == worker_started_.end() ? QDateTime() : started->second, last);
        return next.isValid() ? next.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
    }
    // Columns 4 to 6 carry no text of their own.
    default: return QString();
    }
}

QVariant TaskModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < task_table_columns ? task_view_header()[section] : QVariant();
    // Row numbers are shown from 1.
    return section + 1;
}

Qt::ItemFlags TaskModel::flags(const QModelIndex&) const { return Qt::ItemIsEnabled | Qt::ItemIsSelectable; }

bool TaskModel::has_same_name(const Task& task) const
{
    // The task's own entry is skipped by uuid, so saving an edited task under its old name is not
    // a clash.
    for (const auto& t : task_dict_)
        if (t->uuid != task.uuid && t->name == task.name) return true;
    return false;
}

// The uuid alone decides between adding and replacing, so both names share one path.
void TaskModel::addTask(const TaskPtr& task) { setTask(task); }

void TaskModel::setTask(const TaskPtr& task)
{
    for (auto& t : task_dict_)
        if (t->uuid == task->uuid) {
            // Replacing keeps the number and order of rows, so a layout refresh is enough.
            // Appending below resets the model, which also clears the views' selection.
            t = task;
            refresh();
            return;
        }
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
    // This shared pointer keeps the task alive after its row is erased, for the log line at the
    // end.
    TaskPtr task = task_dict_[static_cast<size_t>(row)];
    auto answer = QMessageBox::warning(dialog_parent, QStringLiteral("删除任务"),
                                       QStringLiteral("确认删除任务%1吗").arg(QString::fromStdString(task->name)),
                                       QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return false;
    // Done only after the user agrees, and before the row goes, so that the worker does not
    // outlive its row.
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

void TaskModel::refresh()
{
    // No row moves, so persistent indexes stay correct; the pair of signals makes the views lay
    // out and read the cells again without losing the selection.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void TaskModel::updateLastCallTime(const QString& uuid)
{
    const std::string key = uuid.toStdString();
    for (size_t row = 0; row < task_dict_.size(); ++row) {
        if (task_dict_[row]->uuid != key) continue;
        // Local time of day without a date, such as 14:05:09, written into the task itself.
        task_dict_[row]->last_call_time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
        // only this cell changes: every log record of every task arrives here
        QModelIndex cell = index(static_cast<int>(row), 3);
        emit dataChanged(cell, cell, {Qt::DisplayRole});
        return;
    }
}

}  // namespace tavrin
