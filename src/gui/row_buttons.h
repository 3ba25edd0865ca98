#pragma once
// The buttons of a task's row: start or stop, edit, delete.
#include <QItemDelegate>

#include <functional>

class QTableView;

namespace tavrin {

class TaskModel;
class WorkerControl;

class TaskDelegate : public QItemDelegate {
    Q_OBJECT
public:
    // `edit`: opens the row's task dialog (its worker stopped first).
    TaskDelegate(QTableView* view, TaskModel* model, WorkerControl* workers, std::function<void(int)> edit);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int row_of(QWidget* button) const;
    QTableView* view_;
    TaskModel* model_;
    WorkerControl* workers_;
    std::function<void(int)> edit_;
};

}  // namespace tavrin
