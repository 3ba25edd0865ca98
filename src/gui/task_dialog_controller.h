#pragma once
// The controller that binds one task dialog to one task, and the table of the kinds'
// dialogs.
#include <functional>
#include <map>
#include <memory>

#include "gui/condition_table.h"
#include "model/task.h"

class QWidget;

namespace tavrin {

class ViewTaskDetail;

class ControlTaskDetail {
public:
    // Edits an independent copy of `task`, or prepares a new task when it is null. Call
    // init() once the object is fully built.
    ControlTaskDetail(ViewTaskDetail* view, const TaskPtr& task);
    virtual ~ControlTaskDetail() = default;

    void init();
    // Sets name, type and an empty filter of a new task; per kind.
    virtual void init_new_task() {}
    void init_filter_condition();
    // Gives the condition table the dialog's present column set and row class: the rows are
    // discarded, and the cell editors and the delete column follow the new columns.
    void reset_condition_columns();
    // The task filled from the dialog (the same object at every call).
    TaskPtr pack_task();

    TaskPtr task;
    FilterConditionModel* model = nullptr;

protected:
    // The cell editors of the model's columns and the delete buttons of its last column.
    void install_condition_delegates();

    ViewTaskDetail* view_;
    bool editing_;
};

// How a kind's dialog and controller are made.
struct TaskDialogKind {
    std::function<ViewTaskDetail*(QWidget* parent)> make_view;
    std::function<std::unique_ptr<ControlTaskDetail>(ViewTaskDetail* view, const TaskPtr& task)> make_control;
};

std::map<int, TaskDialogKind>& task_dialog_kinds();
// Registers the dialog and controller classes of a kind; a dialog registered before (a
// test's own) is kept.
template <class View, class Control>
void register_task_dialog(int kind)
{
    task_dialog_kinds().emplace(kind, TaskDialogKind{[](QWidget* p) -> ViewTaskDetail* { return new View(p); },
                                                     [](ViewTaskDetail* v, const TaskPtr& t) {
                                                         return std::unique_ptr<ControlTaskDetail>(new Control(v, t));
                                                     }});
}
// Whether a kind has its task dialog in this build.
bool has_task_dialog(int kind);
void register_task_dialog(int kind, TaskDialogKind dialog);

// Runs a kind's dialog modally for a new task (`task` null) or a stored one, until it is
// cancelled or `check` accepts the packed task; gives the accepted task, or null.
TaskPtr run_task_dialog(int kind, QWidget* parent, const TaskPtr& task, const std::function<bool(const Task&)>& check);

}  // namespace tavrin
