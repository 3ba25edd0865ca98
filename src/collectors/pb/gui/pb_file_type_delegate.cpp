#include "collectors/pb/gui/pb_file_type_delegate.h"

#include <QComboBox>

#include "collectors/pb/pb_types.h"

namespace tavrin {

QString ConditionDelegatePBFileType::get_display(const QString& value)
{
    return QString::fromStdString(pb_file_type_text(value.toInt()));
}

QWidget* ConditionDelegatePBFileType::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                   const QModelIndex&) const
{
    auto* combo = new QComboBox(parent);
    for (const auto& [v, text] : pb_file_type_phraseology()) combo->addItem(QString::fromStdString(text), v);
    return combo;
}

void ConditionDelegatePBFileType::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* combo = static_cast<QComboBox*>(editor);
    int at = combo->findData(index.data(Qt::UserRole).toInt());
    if (at >= 0) combo->setCurrentIndex(at);
}

void ConditionDelegatePBFileType::setModelData(QWidget* editor, QAbstractItemModel* model,
                                               const QModelIndex& index) const
{
    model->setData(index, QString::number(static_cast<QComboBox*>(editor)->currentData().toInt()));
}

}  // namespace tavrin
