/*
 * Binds a task dialog to a task object of its own and runs it modally until the entries are
 * accepted or the user cancels. run_task_dialog() looks up the kind's factories, builds view and
 * controller, and calls init(), which fills the dialog and then sets up the condition table. From
 * then on the condition rows live in the table model, and pack_task() brings them and the dialog's
 * fields back into the task. Until that call the task can lag behind what the user sees.
 */
#include "gui/task_dialog_controller.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>

#include "gui/task_dialog.h"
#include "util/exception.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

ControlTaskDetail::ControlTaskDetail(ViewTaskDetail* view, const TaskPtr& stored)
    : view_(view), editing_(stored != nullptr)
{
    // The view gets its back pointer here, but filling it waits for init().
    TLOG_DEBUG("Start init ControlTaskDetail");
    view_->control = this;
    // Editing works on a clone, so cancelling the dialog leaves the stored task as it was.
    task = stored ? clone_as(*stored) : std::make_shared<Task>();
}

// Kept apart from the constructor because init_new_task() is virtual: called during construction
// it would not reach a derived class's override.
void ControlTaskDetail::init()
{
    if (editing_) {
        view_->unpack_task(*task);
        view_->setWindowTitle(QString::fromStdString(format("{} - 编辑任务", task->name)));
    } else {
        // Must come before the name field is filled below, since the override is what gives the
        // new task its name.
        init_new_task();
        view_->setWindowTitle(view_->windowTitle() + QStringLiteral(" - 新建任务"));
        if (view_->lnEdtTaskName) view_->lnEdtTaskName->setText(QString::fromStdString(task->name));
    }
    init_filter_condition();
    TLOG_DEBUG("Done init ControlTaskDetail");
}

void ControlTaskDetail::init_filter_condition()
{
    TabTaskDetail* tab = view_->task_detail_tab;
    // In this case model stays null, which reset_condition_columns() and pack_task() check for.
    if (!tab || !task->filter) return;
    // the model keeps the rows while the dialog is open; packing puts them back into the filter
    model = new FilterConditionModel(view_, task->filter->filter_conditions, view_->filter_view_header,
                                     view_->condition_class);
    QTableView* table = tab->tblVwFilterCondition;
    table->setModel(model);
    // columns whose titles together are wider than the table each take their title's width,
    // and the table scrolls, so that no title is cut
    QHeaderView* header = table->horizontalHeader();
    const QFontMetrics metrics(header->font());
    int titles = 0;
    for (int c = 0; c < model->columnCount(); ++c)
        titles += metrics.horizontalAdvance(model->headerData(c, Qt::Horizontal).toString()) + 2 * metrics.height();
    // Two font heights are added to a title as padding: a 60 pixel title at height 15 counts as
    // 90, so ten such columns need 900 and a table with a minimum width of 800 switches to
    // scrolling.
    if (titles > table->minimumWidth()) {
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setStretchLastSection(true);
    }
    FilterConditionModel* m = model;
    // The title of the last column doubles as an add button. Here and below the model is the
    // context object, so Qt drops the connections when it is destroyed, and the lambdas don't
    // depend on the controller.
    QObject::connect(table->horizontalHeader(), &QHeaderView::sectionClicked, model, [m](int section) {
        if (section == m->columnCount() - 1) m->add_filter_condition();
    });
    QObject::connect(tab->pshBtnAddDetail, &QPushButton::clicked, model, [m] { m->add_filter_condition(); });
    QObject::connect(tab->pshBtnDeleteDetail, &QPushButton::clicked, model, [m, table] {
        // With no current cell the index is invalid and the click does nothing.
        QModelIndex current = table->currentIndex();
        if (current.isValid()) m->delete_filter_condition(current.row());
    });
    QObject::connect(tab->pshBtnCopyDetail, &QPushButton::clicked, model, [m, table] {
        QModelIndex current = table->currentIndex();
        if (current.isValid()) m->copy_filter_condition(current.row());
    });
    QObject::connect(tab->pshBtnImport, &QPushButton::clicked, model,
                     [m, tab] { m->import_filter_condition(tab->lnEdtImportPath->text()); });
    install_condition_delegates();
}

void ControlTaskDetail::install_condition_delegates()
{
    QTableView* table = view_->task_detail_tab->tblVwFilterCondition;
    // A column for which no delegate is made keeps the table's default editor.
    for (size_t c = 0; c < model->filter_view_header.size(); ++c)
        if (QItemDelegate* d = make_condition_delegate(model->filter_view_header[c], table))
            table->setItemDelegateForColumn(static_cast<int>(c), d);
    table->setItemDelegateForColumn(model->columnCount() - 1, new ConditionDelegateDelete(table, model));
}

void ControlTaskDetail::reset_condition_columns()
{
    if (!model) return;
    QTableView* table = view_->task_detail_tab->tblVwFilterCondition;
    // the old columns' editors go with the old columns
    for (int c = 0; c < model->columnCount(); ++c) {
        // This loop must run before the model's header is replaced: if the table shrank from 6
        // columns to 4, a later loop would miss the delegates of columns 4 and 5. The view does
        // not own its delegates, so they are deleted here, deferred until control is back in the
        // event loop.
        QAbstractItemDelegate* old = table->itemDelegateForColumn(c);
        table->setItemDelegateForColumn(c, nullptr);
        if (old) old->deleteLater();
    }
    model->filter_conditions.clear();
    model->filter_view_header = view_->filter_view_header;
    model->condition_class = view_->condition_class;
    model->refresh();
    install_condition_delegates();
}

TaskPtr ControlTaskDetail::pack_task()
{
    TLOG_DEBUG(format("pack task: {}", task->name));
    view_->pack_task(*task);
    // Comes after the view has packed, so the model's rows are the ones that end up in the filter.
    if (task->filter && model) task->filter->filter_conditions = model->filter_conditions;
    if (task->filter && view_->task_detail_tab)
        task->filter->import_condition_file = view_->task_detail_tab->lnEdtImportPath->text().toStdString();
    return task;
}

std::map<int, TaskDialogKind>& task_dialog_kinds()
{
    // Built at first use, so a registration made during static initialisation finds the map ready.
    static std::map<int, TaskDialogKind> kinds;
    return kinds;
}

bool has_task_dialog(int kind) { return task_dialog_kinds().count(kind) > 0; }

// Replaces an earlier entry of the kind, unlike the template overload, which keeps it.
void register_task_dialog(int kind, TaskDialogKind dialog) { task_dialog_kinds()[kind] = std::move(dialog); }

TaskPtr run_task_dialog(int kind, QWidget* parent, const TaskPtr& stored, const std::function<bool(const Task&)>& check)
{
    auto it = task_dialog_kinds().find(kind);
    if (it == task_dialog_kinds().end()) return nullptr;
    // Declared before the controller and so destroyed after it: the controller's raw view pointer
    // stays valid for its whole life.
    std::unique_ptr<ViewTaskDetail> view(it->second.make_view(parent));
    std::unique_ptr<ControlTaskDetail> control = it->second.make_control(view.get(), stored);
    control->init();
    for (;;) {
        if (view->exec() != QDialog::Accepted) return nullptr;
        TaskPtr packed;
        try {
            packed = control->pack_task();
        } catch (const std::exception& e) {
            // a value that cannot be stored: the dialog comes back with the entries as they are
            TLOG_ERROR(make_exception_str(e));
            QMessageBox::warning(view.get(), QStringLiteral("任务配置"), QString::fromUtf8(e.what()), QMessageBox::Ok);
            continue;
        }
        // An empty check accepts the task. After a refusal the same dialog opens again with its
        // entries, without a message from here, and the next packing writes into the same task
        // object.
        if (!check || check(*packed)) return packed;
    }
}

}  // namespace tavrin
