/*
 * Builds the data-masking task dialog and moves the security pool between its CSV file and an
 * editable table. The constructor loads the file into the table model, where edits stay until
 * pack_task writes them back. The pool is stored apart from the task, so packing a task has two
 * results: the filled Task and the rewritten pool file. The button in a condition row opens the
 * deep-mask dialog on that row's own object, which is changed when the dialog is accepted.
 */
#include "collectors/data_mask/gui/data_mask_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QVBoxLayout>

#include <filesystem>

#include "collectors/data_mask/data_mask.h"
#include "collectors/data_mask/data_mask_kind.h"
#include "collectors/data_mask/gui/deep_mask_dialog.h"
#include "gui/condition_table.h"
#include "util/codec.h"
#include "util/csv_reader.h"
#include "util/csv_writer.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace {
// Loading and saving both resolve this one relative path through app_file, so the pool belongs to
// the installation and not to a single task.
const char* const pool_file = "config/data_mask/security_pool.csv";
}

// --- the pool table ---------------------------------------------------------------------

int SecurityPoolModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children; only the invisible
    // root reports rows.
    return parent.isValid() ? 0 : static_cast<int>(lines.size());
}

int SecurityPoolModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(titles.size());
}

QVariant SecurityPoolModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    if (section < 0 || section >= columnCount()) return {};
    return titles[static_cast<size_t>(section)];
}

Qt::ItemFlags SecurityPoolModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

QVariant SecurityPoolModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    // Cells are looked up by title, not by position. A title the line lacks, as in a line fresh
    // from add_line or one cut short in the file, shows as empty text.
    const auto& line = lines[static_cast<size_t>(index.row())];
    auto it = line.find(titles[static_cast<size_t>(index.column())]);
    return it == line.end() ? QString() : it->second;
}

bool SecurityPoolModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || index.row() >= rowCount() || index.column() >= columnCount())
        return false;
    // The map's operator[] creates the entry when the line has none yet, which is how a blank new
    // line gets its cells.
    lines[static_cast<size_t>(index.row())][titles[static_cast<size_t>(index.column())]] = value.toString();
    emit dataChanged(index, index);
    return true;
}

// Titles and lines are swapped inside one reset because data() uses the titles to find the cells;
// a view must not see new lines under old titles.
void SecurityPoolModel::reset(std::vector<QString> new_titles, std::vector<std::map<QString, QString>> new_lines)
{
    beginResetModel();
    titles = std::move(new_titles);
    lines = std::move(new_lines);
    endResetModel();
}

void SecurityPoolModel::add_line()
{
    // Both bounds are the index the new row will have: with 3 lines it is row 3. They must be
    // announced before the append changes rowCount().
    beginInsertRows({}, rowCount(), rowCount());
    lines.emplace_back();
    endInsertRows();
}

void SecurityPoolModel::remove_line(int row)
{
    if (row < 0 || row >= rowCount()) return;
    beginRemoveRows({}, row, row);
    lines.erase(lines.begin() + row);
    endRemoveRows();
}

TabSecurityPool::TabSecurityPool(QWidget* parent) : QWidget(parent)
{
    auto* lyt = new QVBoxLayout(this);
    tbVwMixFile = new QTableView(this);
    tbVwMixFile->setObjectName(QStringLiteral("tbVwMixFile"));
    tbVwMixFile->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    model = new SecurityPoolModel(this);
    tbVwMixFile->setModel(model);
    lyt->addWidget(tbVwMixFile);
    auto* row = new QHBoxLayout;
    pshBtnAddSecurity = new QPushButton(QIcon(QStringLiteral(":/images/add.png")), QStringLiteral("添加"), this);
    pshBtnAddSecurity->setObjectName(QStringLiteral("pshBtnAddSecurity"));
    pshBtnDelRecord = new QPushButton(QIcon(QStringLiteral(":/images/delete.png")), QStringLiteral("删除"), this);
    pshBtnDelRecord->setObjectName(QStringLiteral("pshBtnDelRecord"));
    row->addWidget(pshBtnAddSecurity);
    row->addWidget(pshBtnDelRecord);
    row->addStretch();
    lyt->addLayout(row);
    // Adding goes straight to the model, while deleting goes through the tab, which has to ask
    // first and knows the current row.
    connect(pshBtnAddSecurity, &QPushButton::clicked, model, &SecurityPoolModel::add_line);
    connect(pshBtnDelRecord, &QPushButton::clicked, this, &TabSecurityPool::delete_current);
}

void TabSecurityPool::delete_current()
{
    const QModelIndex current = tbVwMixFile->currentIndex();
    if (model->lines.empty() || !current.isValid()) return;
    const auto answer = QMessageBox::warning(this, QStringLiteral("删除配置"),
                                             QStringLiteral("确认删除第%1行配置吗？").arg(current.row() + 1),
                                             QMessageBox::Yes | QMessageBox::No);
    // Any answer but Yes keeps the line. The question counts from 1 like the vertical header,
    // while remove_line takes the row counted from 0.
    if (answer == QMessageBox::Yes) model->remove_line(current.row());
}

// --- the "设置" buttons -----------------------------------------------------------------

void ConditionDelegatePushButton::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const
{
    // The option hands over the view as const, but placing a button in a cell changes the view. In
    // anything other than a QTableView the cell is merely painted.
    auto* view = qobject_cast<QTableView*>(const_cast<QWidget*>(option.widget));
    // Painting happens many times, so the button is made only while the cell has none.
    if (view && !view->indexWidget(index)) {
        auto* button = new QPushButton(QStringLiteral("设置"), view->viewport());
        button->setObjectName(QStringLiteral("pshBtnAdvanced"));
        connect(button, &QPushButton::clicked, button, [view, button] {
            // The row is worked out from the button's position at the time of the click. A row
            // number captured at creation would go stale once rows above were added or removed.
            const QModelIndex at = view->indexAt(button->mapTo(view->viewport(), QPoint(1, 1)));
            auto* model = qobject_cast<FilterConditionModel*>(view->model());
            if (!at.isValid() || !model || at.row() >= static_cast<int>(model->filter_conditions.size())) return;
            auto row =
                std::dynamic_pointer_cast<ConditionDataMask>(model->filter_conditions[static_cast<size_t>(at.row())]);
            if (!row) return;
            ViewDeepMask dialog(view);
            // The controller is a child of the dialog, yet both live on the stack. Declared
            // second, it is destroyed first and leaves the dialog's child list; in the other order
            // the dialog would delete a stack object.
            ControlDeepMask control(&dialog, row);
            dialog.exec();
        });
        // The view takes ownership of the button here.
        view->setIndexWidget(index, button);
    }
    QItemDelegate::paint(painter, option, index);
}

// --- the dialog -------------------------------------------------------------------------

ViewTaskDetailDataMask::ViewTaskDetailDataMask(QWidget* parent)
    : ViewTaskDetail(parent, QStringLiteral("数据混淆任务"), QStringLiteral(":/images/data_mask.png"))
{
    QGridLayout* grid = make_basic_tab();
    lnEdtTaskName->setText(QStringLiteral("数据混淆任务"));
    grid->setRowStretch(1, 1);
    task_detail_tab = new TabTaskDetail(this);
    add_tab(task_detail_tab, QStringLiteral("任务明细"));
    call_pattern_tab = new TabCallPattern(this);
    add_tab(call_pattern_tab, QStringLiteral("调度设置"));
    security_pool_tab = new TabSecurityPool(this);
    add_tab(security_pool_tab, QStringLiteral("证券池"));
    // The deep_mask column brings its own delegate factory, and its text function returns an empty
    // string for any input, so no text competes with the button.
    filter_view_header = {{"input_path", "原始文件路径", DelegateKind::Path},
                          {"input_file", "原始文件关键字", DelegateKind::None},
                          {"output_path", "新文件路径", DelegateKind::Path},
                          {"output_file", "新文件关键字", DelegateKind::None},
                          {"sensitive_word", "敏感词", DelegateKind::None},
                          {"deep_mask", "深度脱敏", DelegateKind::None,
                           [](QObject* p) -> QItemDelegate* { return new ConditionDelegatePushButton(p); },
                           [](const QString&) { return QString(); }}};
    // The button's handler casts the row to ConditionDataMask and does nothing for another type,
    // so rows must be created as this class.
    condition_class = [] { return std::make_shared<ConditionDataMask>(); };
    unpack_security_pool();
}

void ViewTaskDetailDataMask::unpack_security_pool()
{
    // Clearing first means that every early return below leaves zero columns, which pack_task
    // takes as the sign not to write the file.
    security_pool_tab->model->reset({}, {});
    const std::string path = app_file(pool_file);
    std::error_code ec;
    // With the error code overload a failed check does not throw; it counts as a missing file.
    if (!std::filesystem::exists(fs_path(path), ec)) {
        TLOG_ERROR(std::string("证券池文件丢失：") + path);
        return;
    }
    std::vector<std::vector<std::string>> rows;
    try {
        rows = read_csv_file(path, "GB18030");
    } catch (const std::exception& e) {
        TLOG_ERROR(format("无法读取证券池文件：{}：{}", path, e.what()));
        return;
    }
    if (rows.empty()) return;
    std::vector<QString> titles;
    for (const auto& t : rows[0]) titles.push_back(QString::fromStdString(t));
    std::vector<std::map<QString, QString>> lines;
    for (size_t r = 1; r < rows.size(); ++r) {
        std::map<QString, QString> line;
        // The shorter length wins. With 3 titles, a row of 5 fields keeps the first 3, and a row
        // of 2 leaves the third title out of its map.
        for (size_t c = 0; c < rows[r].size() && c < titles.size(); ++c)
            line[titles[c]] = QString::fromStdString(rows[r][c]);
        lines.push_back(std::move(line));
    }
    security_pool_tab->model->reset(std::move(titles), std::move(lines));
}

void ViewTaskDetailDataMask::pack_security_pool()
{
    const SecurityPoolModel& m = *security_pool_tab->model;
    std::string out;
    std::vector<std::optional<std::string>> fields;
    for (const auto& t : m.titles) fields.emplace_back(t.toStdString());
    append_csv_line(out, fields);
    // Fields follow the title order, and a missing cell becomes an empty string, so a line read
    // with 2 of 3 fields is written back with 3.
    for (const auto& line : m.lines) {
        fields.clear();
        for (const auto& t : m.titles) {
            auto it = line.find(t);
            fields.emplace_back(it == line.end() ? std::string() : it->second.toStdString());
        }
        append_csv_line(out, fields);
    }
    write_file_atomic(app_file(pool_file), encode_text(out, "GB18030", false), WrittenAs::RunState);
}

void ViewTaskDetailDataMask::pack_task(Task& task)
{
    TLOG_DEBUG(format("pack data mask task: {}", task.name));
    // This precedes the base class call so that packing works on a filter of the right type. An
    // existing FilterDataMask is kept along with whatever it holds.
    if (!std::dynamic_pointer_cast<FilterDataMask>(task.filter)) task.filter = std::make_shared<FilterDataMask>();
    ViewTaskDetail::pack_task(task);
    task.filter->name = lnEdtTaskName->text().toStdString();
    task.filter->client = std::make_shared<DataMask>();
    // No columns means the pool was not loaded; writing now would replace the file with an empty
    // one. A table with titles but no lines is still saved.
    if (security_pool_tab->model->columnCount() > 0) {
        // A failed save is logged and goes no further: the task itself is already packed at this
        // point.
        try {
            pack_security_pool();
        } catch (const std::exception& e) {
            TLOG_ERROR(format("保存证券池文件失败：{}", e.what()));
        }
    }
}

void ControlTaskDetailDataMask::init_new_task()
{
    task->name = "数据混淆任务";
    task->type = TaskTypeDataMask;
    // Starting with the masking filter type lets pack_task keep this object instead of replacing
    // it.
    task->filter = std::make_shared<FilterDataMask>();
}

void register_dialog_data_mask()
{
    register_task_dialog<ViewTaskDetailDataMask, ControlTaskDetailDataMask>(TaskTypeDataMask);
}

}  // namespace tavrin
