#pragma once
// The condition-table editor of a PB row's input-file kind.
#include <QItemDelegate>

namespace tavrin {

// The kind of a PB input file, chosen from the file-type texts.
class ConditionDelegatePBFileType : public QItemDelegate {
    Q_OBJECT
public:
    using QItemDelegate::QItemDelegate;
    static QString get_display(const QString& value);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

}  // namespace tavrin
