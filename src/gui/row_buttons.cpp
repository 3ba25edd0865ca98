/*
 * Puts real push buttons into the start/stop, edit and delete cells of the task table. Painting
 * drives everything: the first paint of a cell creates its button, and later paints match the
 * start/stop button to the worker's state. A click looks up the button's present row and passes it
 * to the worker control, the edit callback or the model.
 */
#include "gui/row_buttons.h"

#include <QIcon>
#include <QPushButton>
#include <QStyle>
#include <QTableView>

#include "gui/task_table_model.h"
#include "gui/worker_control.h"

namespace tavrin {

TaskDelegate::TaskDelegate(QTableView* view, TaskModel* model, WorkerControl* workers, std::function<void(int)> edit)
    : QItemDelegate(view), view_(view), model_(model), workers_(workers), edit_(std::move(edit))
{}

// The row comes from where the button lies now, as an index stored at creation would go stale once
// rows above are deleted. Gives -1 when no cell is there.
int TaskDelegate::row_of(QWidget* button) const
{
    QModelIndex index = view_->indexAt(button->mapTo(view_->viewport(), QPoint(1, 1)));
    return index.isValid() ? index.row() : -1;
}

void TaskDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // paint is const, while connect needs a non-const receiver.
    auto* self = const_cast<TaskDelegate*>(this);
    const int column = index.column();
    if (column >= 4 && column <= 6) {
        // Reusing the cell's widget matters, as otherwise each repaint would add another button.
        auto* button = qobject_cast<QPushButton*>(view_->indexWidget(index));
        if (!button) {
            button = new QPushButton(view_->viewport());
            if (column == 4) {
                connect(button, &QPushButton::clicked, self,
                        [self, button] { self->workers_->start_stop_task(self->row_of(button)); });
            } else if (column == 5) {
                button->setIcon(QIcon(QStringLiteral(":/images/edit.png")));
                button->setObjectName(QStringLiteral("pshBtnEdit"));
                connect(button, &QPushButton::clicked, self, [self, button] {
                    int row = self->row_of(button);
                    self->workers_->stop_task(row);
                    self->edit_(row);
                });
            } else {
                button->setIcon(QIcon(QStringLiteral(":/images/delete.png")));
                button->setObjectName(QStringLiteral("pshBtnDelete"));
                connect(button, &QPushButton::clicked, self,
                        [self, button] { self->model_->deleteTask(self->row_of(button)); });
            }
            view_->setIndexWidget(index, button);
        }
        if (column == 4) {
            TaskPtr task = model_->getTask(index.row());
            const bool running = task && workers_->running(task->uuid);
            const QString name = running ? QStringLiteral("pshBtnStop") : QStringLiteral("pshBtnStart");
            // A new button has no object name, so its first paint sets name and icon too.
            if (button->objectName() != name) {
                button->setObjectName(name);
                button->setIcon(
                    QIcon(running ? QStringLiteral(":/images/stop.png") : QStringLiteral(":/images/start.png")));
                // Style sheet rules that select by object name are applied again only after a
                // repolish.
                button->style()->unpolish(button);
                button->style()->polish(button);
            }
        }
    }
    QItemDelegate::paint(painter, option, index);
}

}  // namespace tavrin
