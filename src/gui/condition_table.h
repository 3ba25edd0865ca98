#pragma once
// The condition table of the task dialogs: one row per condition row of the edited task,
// one column per ConditionColumn, and a last column of delete buttons.
#include <QAbstractTableModel>
#include <QItemDelegate>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/condition_column.h"
#include "model/condition.h"

class QTableView;

namespace tavrin {

class FilterConditionModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Works on the edited task's rows, which go back to the task's filter when it is packed.
    // `dialog` receives the message boxes.
    FilterConditionModel(QWidget* dialog, std::vector<ConditionPtr> rows, std::vector<ConditionColumn> header,
                         ConditionClass condition_class);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // The first row that its setters would refuse (an added row left empty, say): the text to
    // show, naming the row and the column by its title; nothing when every row holds.
    std::optional<QString> first_refused_row() const;

    void add_filter_condition();
    void delete_filter_condition(int row);
    void copy_filter_condition(int row);
    void import_filter_condition(const QString& file_name);

    std::vector<ConditionPtr> filter_conditions;
    std::vector<ConditionColumn> filter_view_header;
    ConditionClass condition_class;

    // The text a cell shows (masked for password columns).
    QString display_text(int row, int column) const;
    // The text a search looks at: the stored value, the mask for password columns.
    QString search_text(int row, int column) const;
    void refresh();

private:
    QWidget* dialog_;
};

class ConditionDelegatePassword : public QItemDelegate {
    Q_OBJECT
public:
    using QItemDelegate::QItemDelegate;
    static QString get_display(const QString& value) { return QString(value.size(), QLatin1Char('X')); }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

// Edits a cell with a FileBrowser (files) or a PathBrowser (folders).
class ConditionDelegateBrowse : public QItemDelegate {
    Q_OBJECT
public:
    ConditionDelegateBrowse(QObject* parent, bool folder) : QItemDelegate(parent), folder_(folder) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    bool folder_;
};

class ConditionDelegateFile : public ConditionDelegateBrowse {
    Q_OBJECT
public:
    explicit ConditionDelegateFile(QObject* parent) : ConditionDelegateBrowse(parent, false) {}
};

class ConditionDelegatePath : public ConditionDelegateBrowse {
    Q_OBJECT
public:
    explicit ConditionDelegatePath(QObject* parent) : ConditionDelegateBrowse(parent, true) {}
};

// The delegate of a column, or nullptr.
QItemDelegate* make_condition_delegate(const ConditionColumn& column, QObject* parent);

// Puts a delete button into every cell of the delete column.
class ConditionDelegateDelete : public QItemDelegate {
    Q_OBJECT
public:
    ConditionDelegateDelete(QTableView* view, FilterConditionModel* model);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

private:
    QTableView* view_;
    FilterConditionModel* model_;
};

}  // namespace tavrin
