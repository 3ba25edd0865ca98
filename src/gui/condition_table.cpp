/*
 * Shows a list of condition records as an editable table and provides the cell editors for it.
 * Each row is one record and each column one of its fields, followed by an extra column without a
 * field, which holds the add icon in its header and a delete button in each row. The delegates
 * read the stored value through Qt::UserRole and write it back through setData, where the record
 * itself may refuse it. Adding, copying, deleting and importing change the list of records first
 * and then call refresh(), which makes the views read everything again.
 */
#include "gui/condition_table.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

#include <algorithm>

#include "gui/shared_widgets.h"
#include "model/task_file.h"
#include "util/codec.h"
#include "util/constants.h"
#include "util/csv_reader.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

// The records are held by shared pointer and not cloned, so an edit in the table reaches whoever
// else holds the same record. `dialog` is both the model's parent and the window its message boxes
// belong to.
FilterConditionModel::FilterConditionModel(QWidget* dialog, std::vector<ConditionPtr> rows,
                                           std::vector<ConditionColumn> header, ConditionClass cls)
    : QAbstractTableModel(dialog), filter_conditions(std::move(rows)), filter_view_header(std::move(header)),
      condition_class(std::move(cls)), dialog_(dialog)
{}

int FilterConditionModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(filter_conditions.size());
}

int FilterConditionModel::columnCount(const QModelIndex& parent) const
{
    // One more than the fields, for the delete column: with three fields there are four columns,
    // and column 3 has no entry in filter_view_header. Code that looks up a field has to rule that
    // column out first.
    return parent.isValid() ? 0 : static_cast<int>(filter_view_header.size()) + 1;
}

QVariant FilterConditionModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const int delete_column = static_cast<int>(filter_view_header.size());
    if (orientation == Qt::Vertical) return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
    if (role == Qt::DisplayRole) {
        if (section >= 0 && section < delete_column)
            return QString::fromStdString(filter_view_header[static_cast<size_t>(section)].header);
        return QString();
    }
    if (role == Qt::DecorationRole && section == delete_column) return QIcon(QStringLiteral(":/images/add.png"));
    return {};
}

Qt::ItemFlags FilterConditionModel::flags(const QModelIndex&) const
{
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

// A password column takes its masked form even if it has a `display` function. Row and column are
// not checked here; data() does that before it calls.
QString FilterConditionModel::display_text(int row, int column) const
{
    const ConditionColumn& col = filter_view_header[static_cast<size_t>(column)];
    QString value = QString::fromStdString(filter_conditions[static_cast<size_t>(row)]->get(col.field).text());
    if (col.delegate == DelegateKind::Password) return ConditionDelegatePassword::get_display(value);
    if (col.display) return col.display(value);
    return value;
}

// Unlike display_text this gives the stored value even when the cell shows something else through
// `display`; only passwords keep their display form.
QString FilterConditionModel::search_text(int row, int column) const
{
    const ConditionColumn& col = filter_view_header[static_cast<size_t>(column)];
    QString value = QString::fromStdString(filter_conditions[static_cast<size_t>(row)]->get(col.field).text());
    return col.delegate == DelegateKind::Password ? ConditionDelegatePassword::get_display(value) : value;
}

QVariant FilterConditionModel::data(const QModelIndex& index, int role) const
{
    // The delete column passes columnCount() but has no field, hence the comparison with the
    // header's size.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= static_cast<int>(filter_view_header.size()))
        return {};
    const ConditionColumn& col = filter_view_header[static_cast<size_t>(index.column())];
    const QString stored =
        QString::fromStdString(filter_conditions[static_cast<size_t>(index.row())]->get(col.field).text());
    // The delegates below ask for this role. It gives a password as stored, not in its display
    // form.
    if (role == Qt::UserRole) return stored;
    if (role == Qt::DisplayRole) return display_text(index.row(), index.column());
    if (role == Qt::EditRole) return stored;
    return {};
}

// Checks the rows from the top and gives the message for the first value refused, or nullopt when
// every row passes. Rows are numbered from 1 in the message, as in the vertical header.
std::optional<QString> FilterConditionModel::first_refused_row() const
{
    std::vector<std::string> fields;
    for (const ConditionColumn& col : filter_view_header) fields.push_back(col.field);
    for (size_t r = 0; r < filter_conditions.size(); ++r) {
        if (!filter_conditions[r]) continue;
        const auto refused = refused_value(*filter_conditions[r], fields);
        if (!refused) continue;
        // The result is used without a test for end(), so refused_value has to name one of the
        // fields it was given.
        const auto col = std::find_if(filter_view_header.begin(), filter_view_header.end(),
                                      [&](const ConditionColumn& c) { return c.field == refused->first; });
        return QStringLiteral("第%1行的[%2]%3")
            .arg(r + 1)
            .arg(QString::fromStdString(col->header), QString::fromStdString(refused->second));
    }
    return std::nullopt;
}

bool FilterConditionModel::setData(const QModelIndex& index, const QVariant& value, int)
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= static_cast<int>(filter_view_header.size()))
        return false;
    const ConditionColumn& col = filter_view_header[static_cast<size_t>(index.column())];
    try {
        // The value goes in as text; the record decides whether to take it. When it throws, the
        // cell is not reported as changed.
        filter_conditions[static_cast<size_t>(index.row())]->set(col.field, Value(value.toString().toStdString()));
    } catch (const ValidationError& e) {
        // Handlers are tried in order, so this one stands before the general one. A refused value
        // is explained to the user under the column's header, while other errors only reach the
        // log.
        QMessageBox::critical(
            dialog_, QStringLiteral("配置不合法"),
            QStringLiteral("[%1]%2").arg(QString::fromStdString(col.header), QString::fromUtf8(e.what())));
        return false;
    } catch (const std::exception& e) {
        TLOG_DEBUG(make_exception_str(e));
        return false;
    }
    emit dataChanged(index, index);
    return true;
}

void FilterConditionModel::refresh()
{
    // A full reset makes the views drop their selection, persistent indexes and cell widgets. The
    // delete buttons go with them and are made again by ConditionDelegateDelete::paint.
    beginResetModel();
    endResetModel();
}

void FilterConditionModel::add_filter_condition()
{
    // Without a condition class there is nothing to make a new row from.
    if (!condition_class) return;
    filter_conditions.push_back(condition_class());
    refresh();
}

void FilterConditionModel::delete_filter_condition(int row)
{
    if (filter_conditions.empty() || row < 0 || row >= rowCount()) return;
    auto answer =
        QMessageBox::warning(dialog_, QStringLiteral("删除配置"), QStringLiteral("确认删除第%1行配置吗？").arg(row + 1),
                             QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    // Releases only the table's pointer; the record lives on if something else holds it.
    filter_conditions.erase(filter_conditions.begin() + row);
    refresh();
}

void FilterConditionModel::copy_filter_condition(int row)
{
    if (row < 0 || row >= rowCount()) return;
    // A real clone is needed: the same pointer in two rows would make an edit of one change both.
    auto copy = std::dynamic_pointer_cast<Condition>(clone_record(*filter_conditions[static_cast<size_t>(row)]));
    if (!copy) return;
    // The copy takes the original's place and pushes it down: copying row 2 leaves the copy at 2
    // and the original at 3.
    filter_conditions.insert(filter_conditions.begin() + row, copy);
    refresh();
}

void FilterConditionModel::import_filter_condition(const QString& file_name)
{
    const QString title = QStringLiteral("导入配置明细");
    const std::string path = app_file(file_name.toStdString());
    if (!QFile::exists(QString::fromStdString(path))) {
        QMessageBox::warning(dialog_, title, QStringLiteral("文件[%1]不存在.").arg(file_name));
        return;
    }
    try {
        auto rows = read_csv_file(path, system_charset());
        if (!rows.empty()) {
            // The first line names the columns by their header texts, not by their fields. Columns
            // are matched by name, so their order in the file does not matter and unknown ones are
            // ignored.
            const std::vector<std::string>& names = rows.front();
            // A record as a new row has it, for recognising lines that set nothing.
            const ConditionPtr empty = condition_class ? condition_class() : nullptr;
            for (size_t r = 1; r < rows.size(); ++r) {
                if (rows[r].size() == 1 && rows[r][0].empty()) continue;  // an empty line
                ConditionPtr candidate = condition_class();
                for (const auto& col : filter_view_header) {
                    // an empty value leaves the field as a new row has it
                    for (size_t i = 0; i < names.size(); ++i)
                        if (names[i] == col.header && i < rows[r].size() && !rows[r][i].empty())
                            candidate->set(col.field, Value(rows[r][i]));
                }
                if (empty && candidate->equals(*empty)) continue;
                bool known = false;
                // Compares with the rows added earlier in this import too, so a line that stands
                // twice in the file is added once.
                for (const auto& existing : filter_conditions) known = known || candidate->equals(*existing);
                if (!known) filter_conditions.push_back(candidate);
            }
        }
        refresh();
        QMessageBox::information(dialog_, title, QStringLiteral("读取配置明细成功!\n文件名：%1").arg(file_name));
    } catch (const std::exception& e) {
        // A value that is refused ends the import, but the rows added before it stay, so the views
        // have to be told here as well.
        refresh();
        const QString text = QStringLiteral("读取配置明细失败！\n文件名：%1").arg(file_name);
        TLOG_ERROR(text.toStdString());
        TLOG_DEBUG(make_exception_str(e));
        QMessageBox::warning(dialog_, title, text);
    }
}

// --- delegates --------------------------------------------------------------------------

QWidget* ConditionDelegatePassword::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

void ConditionDelegatePassword::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // The display text would put the masked form into the editor, and setModelData would then
    // store it as the password.
    static_cast<QLineEdit*>(editor)->setText(index.data(Qt::UserRole).toString());
}

void ConditionDelegatePassword::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    model->setData(index, static_cast<QLineEdit*>(editor)->text());
}

QWidget* ConditionDelegateBrowse::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                               const QModelIndex& index) const
{
    PathBrowserBase* editor = folder_ ? static_cast<PathBrowserBase*>(new PathBrowser(parent))
                                      : static_cast<PathBrowserBase*>(new FileBrowser(parent));
    // The editor may still be open when rows change. A persistent index follows its cell or
    // becomes invalid, for instance after refresh(), and a path chosen then is dropped instead of
    // landing in another row.
    QPersistentModelIndex cell(index);
    auto* model = const_cast<QAbstractItemModel*>(index.model());
    // Writes a chosen path at once, without waiting for the editor to close. With the editor as
    // context, the connection ends when it is destroyed.
    connect(editor, &PathBrowserBase::sigUpdatePath, editor, [model, cell](const QString& path) {
        if (cell.isValid()) model->setData(cell, path);
    });
    return editor;
}

void ConditionDelegateBrowse::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    static_cast<PathBrowserBase*>(editor)->setText(index.data(Qt::UserRole).toString());
}

void ConditionDelegateBrowse::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    model->setData(index, static_cast<PathBrowserBase*>(editor)->text());
}

// A column's own make_delegate wins over its `delegate` kind. Null means the column needs no
// special editor, so the caller has to expect it.
QItemDelegate* make_condition_delegate(const ConditionColumn& column, QObject* parent)
{
    if (column.make_delegate) return column.make_delegate(parent);
    switch (column.delegate) {
    case DelegateKind::Password: return new ConditionDelegatePassword(parent);
    case DelegateKind::File: return new ConditionDelegateFile(parent);
    case DelegateKind::Path: return new ConditionDelegatePath(parent);
    case DelegateKind::None: break;
    }
    return nullptr;
}

ConditionDelegateDelete::ConditionDelegateDelete(QTableView* view, FilterConditionModel* model)
    : QItemDelegate(view), view_(view), model_(model)
{}

void ConditionDelegateDelete::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    // The button is made when its cell is first painted, and later paints find it in place.
    // setIndexWidget hands it to the view, which deletes it on a reset.
    if (!view_->indexWidget(index)) {
        auto* button = new QPushButton(view_->viewport());
        button->setIcon(QIcon(QStringLiteral(":/images/delete.png")));
        button->setObjectName(QStringLiteral("pshBtnDelete"));
        QTableView* view = view_;
        FilterConditionModel* model = model_;
        connect(button, &QPushButton::clicked, button, [view, model, button] {
            // The row is looked up from the button's position at the moment of the click. A row
            // number stored when the button was made could be out of date once rows above it have
            // gone.
            QModelIndex at = view->indexAt(button->mapTo(view->viewport(), QPoint(1, 1)));
            if (at.isValid()) model->delete_filter_condition(at.row());
        });
        view_->setIndexWidget(index, button);
    }
    QItemDelegate::paint(painter, option, index);
}

}  // namespace tavrin
