/*
 * Lets a table cell pick a query template by file name from the template folder. The folder is
 * read anew whenever an editor is created, so added files appear without a restart.
 */
#include "collectors/db/gui/db_template_delegate.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>

#include "collectors/db/db_kind.h"
#include "util/constants.h"
#include "util/fs.h"

namespace tavrin {

QWidget* ConditionDelegateDBTemplate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                   const QModelIndex&) const
{
    QDir dir(QString::fromStdString(app_file(db_template_dir)));
    if (!dir.exists()) return nullptr;  // no templates: the cell keeps its value
    auto* combo = new QComboBox(parent);
    // the folder's own order, as it lists its files
    QDirIterator it(dir.path(), QDir::Files);
    // The suffix test ignores case, so "A.SQL" is listed too; subfolders are not searched.
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (name.endsWith(QStringLiteral(".sql"), Qt::CaseInsensitive)) combo->addItem(name, name);
    }
    return combo;
}

void ConditionDelegateDBTemplate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* combo = static_cast<QComboBox*>(editor);
    int at = combo->findText(index.data(Qt::UserRole).toString());
    // Without a match the combo box stays on its first entry.
    if (at >= 0) combo->setCurrentIndex(at);
}

void ConditionDelegateDBTemplate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                               const QModelIndex& index) const
{
    auto* combo = static_cast<QComboBox*>(editor);
    // With an empty list the current text is empty, and writing it would wipe the cell's value.
    if (combo->count() > 0) model->setData(index, combo->currentText());
}

}  // namespace tavrin
