#pragma once
// The data-masking task dialog: the condition rows (each with a button to its deep-mask
// settings), the schedule, and the security pool file shown and edited as a table.
#include <QAbstractTableModel>
#include <QItemDelegate>
#include <QPushButton>
#include <QTableView>

#include <map>

#include "gui/task_dialog.h"
#include "gui/task_dialog_controller.h"

namespace tavrin {

// The lines of the pool file: column titles in file order, each line a map from title to text.
class SecurityPoolModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    std::vector<QString> titles;
    std::vector<std::map<QString, QString>> lines;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    void reset(std::vector<QString> new_titles, std::vector<std::map<QString, QString>> new_lines);
    void add_line();
    void remove_line(int row);
};

class TabSecurityPool : public QWidget {
    Q_OBJECT
public:
    explicit TabSecurityPool(QWidget* parent = nullptr);
    QTableView* tbVwMixFile;
    QPushButton* pshBtnAddSecurity;
    QPushButton* pshBtnDelRecord;
    SecurityPoolModel* model;

public slots:
    // Deletes the current line after asking.
    void delete_current();
};

// Puts a "设置" button into every cell of its column; the button opens the row's deep-mask
// dialog.
class ConditionDelegatePushButton : public QItemDelegate {
    Q_OBJECT
public:
    using QItemDelegate::QItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override { return nullptr; }
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
};

class ViewTaskDetailDataMask : public ViewTaskDetail {
    Q_OBJECT
public:
    explicit ViewTaskDetailDataMask(QWidget* parent = nullptr);
    TabSecurityPool* security_pool_tab;

    void pack_task(Task& task) override;
    // The pool file into the tab; an error line and an empty table when it is missing.
    void unpack_security_pool();
    // The tab into the pool file (GB18030, the output CSV form).
    void pack_security_pool();
};

class ControlTaskDetailDataMask : public ControlTaskDetail {
public:
    using ControlTaskDetail::ControlTaskDetail;
    void init_new_task() override;
};

// Makes the data-masking dialog available to the main window.
void register_dialog_data_mask();

}  // namespace tavrin
