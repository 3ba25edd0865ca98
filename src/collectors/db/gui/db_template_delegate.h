#pragma once
// The condition-table editor of a DB row's query template.
#include <QItemDelegate>

namespace tavrin {

// A query template, chosen from the .sql files of config/db_template.
class ConditionDelegateDBTemplate : public QItemDelegate {
    Q_OBJECT
public:
    using QItemDelegate::QItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

}  // namespace tavrin
