/*
 * Shows the runs of a task as a tree and searches the logs for lines that match a query. The panel
 * reads no history itself: it emits signals, and its owner fetches the data and hands it back
 * through show_runs and show_hits. search_logs scans the log files first and turns to the stored
 * runs for the time before the oldest line found there. Results stay in time order with the newest
 * last, and both stages drop the oldest when there are too many.
 */
#include "gui/run_history_panel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <deque>
#include <filesystem>

#include "util/fs.h"

namespace tavrin {

namespace {

// Holds a file's full path on its tree row, since the visible text may be shortened to a relative
// one.
constexpr int path_role = Qt::UserRole + 1;

// A file log line: "yyyy-MM-dd HH:mm:ss.mmm LEVEL [task] logger file:line - message".
bool parse_log_line(const QString& line, LogHit& hit)
{
    // The length check comes first, as it makes the two index accesses valid. Lines of another
    // shape, such as the further lines of a long message, are refused here or below; hit may be
    // half filled by then, so callers must not use it after false.
    if (line.size() < 25 || line[4] != '-' || line[10] != ' ') return false;
    // Keeps date and time to the second; the milliseconds are cut off.
    hit.time = line.left(19);
    int at = line.indexOf(' ', 11);
    if (at < 0) return false;
    while (at < line.size() && line[at] == ' ') ++at;
    const int level_end = line.indexOf(' ', at);
    if (level_end < 0) return false;
    hit.level = line.mid(at, level_end - at);
    const int open = line.indexOf('[', level_end);
    // Looks for the bracket together with a space, so a task named "a]b" is still read whole.
    const int close = open < 0 ? -1 : line.indexOf("] ", open);
    if (close < 0) return false;
    hit.task = line.mid(open + 1, close - open - 1);
    // Only the first separator after the task splits the line, so a message may contain " - "
    // itself.
    const int dash = line.indexOf(QStringLiteral(" - "), close);
    if (dash < 0) return false;
    hit.message = line.mid(dash + 3);
    return true;
}

// A path inside the installation folder as the settings name it, relative to the folder; any
// other as it is.
QString installation_relative(const std::string& path)
{
    const QString full = QString::fromStdString(path);
    const QString base = QString::fromStdString(
        path_text(std::filesystem::absolute(app_root().empty() ? std::filesystem::current_path() : app_root())));
    // Outside the folder the result climbs with ".." or, on another Windows drive, stays absolute;
    // both cases show the full path. With base "/opt/t", "/opt/t/out/a.csv" becomes "out/a.csv",
    // while "/data/a.csv" is left as it is.
    const QString relative = QDir(base).relativeFilePath(full);
    return relative.startsWith(QStringLiteral("..")) || QDir::isAbsolutePath(relative) ? full : relative;
}

// An empty field of the query accepts everything. Level and task must match exactly, while the
// text may occur in the message or the task name in any case.
bool matches(const LogHit& hit, const LogQuery& q)
{
    if (!q.level.isEmpty() && hit.level != q.level) return false;
    if (!q.task.isEmpty() && hit.task != q.task) return false;
    return q.text.isEmpty() || hit.message.contains(q.text, Qt::CaseInsensitive) ||
           hit.task.contains(q.text, Qt::CaseInsensitive);
}

}  // namespace

std::vector<LogHit> search_logs(const QString& folder, const std::vector<RunEntry>& runs, const LogQuery& query,
                                int max_hits)
{
    // A deque, because the oldest hit leaves at the front as a new one comes in at the back: with
    // a limit of 3, five matches leave the third to the fifth.
    std::deque<LogHit> hits;
    QString oldest;
    QDir dir(folder);
    // the logging process names its files by date: in name order they are oldest first
    for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly)) continue;
        // Only the end of a large file is read, which bounds the time one search takes.
        if (file.size() > log_search_bytes_per_file) {
            file.seek(file.size() - log_search_bytes_per_file);
            file.readLine();  // the rest of a cut line
        }
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            LogHit hit;
            if (!parse_log_line(line, hit)) continue;
            // Taken from each parsed line before the filter, since it marks where the file logs
            // begin. Taken from hits only, a narrow query would move it later and bring in runs
            // that the files still cover.
            if (oldest.isEmpty() || hit.time < oldest) oldest = hit.time;
            if (!matches(hit, query)) continue;
            hits.push_back(std::move(hit));
            if (static_cast<int>(hits.size()) > max_hits) hits.pop_front();
        }
    }
    // what the file logs no longer hold, the history still may
    std::vector<LogHit> older;
    for (const auto& run : runs) {
        // Plain text comparison orders the times because year, month and day come first at fixed
        // width; run.started has to use the same form. When no log line could be parsed, all the
        // runs are searched.
        if (!oldest.isEmpty() && QString::fromStdString(run.started) >= oldest) continue;
        for (const auto& line : run.lines) {
            // The stored level "WARNING" becomes "WARN", as the level box offers it, or the filter
            // would miss these lines. Each line takes the start time of its run.
            LogHit hit{QString::fromStdString(run.started),
                       QString::fromStdString(line.level == "WARNING" ? "WARN" : line.level),
                       QString::fromStdString(run.task), QString::fromStdString(line.text)};
            if (matches(hit, query)) older.push_back(std::move(hit));
        }
    }
    std::vector<LogHit> out(older.begin(), older.end());
    out.insert(out.end(), hits.begin(), hits.end());
    // Cuts from the front, so history lines go first: with a limit of 100, 30 older and 90 file
    // hits lose the 20 oldest, leaving 10 and 90.
    if (static_cast<int>(out.size()) > max_hits) out.erase(out.begin(), out.end() - max_hits);
    return out;
}

QString outcome_display(const std::string& outcome)
{
    if (outcome == outcome_ok) return QStringLiteral("成功");
    if (outcome == outcome_warning) return QStringLiteral("警告");
    if (outcome == outcome_error) return QStringLiteral("错误");
    if (outcome == outcome_interrupted) return QStringLiteral("中断");
    if (outcome == outcome_running) return QStringLiteral("运行中");
    // An unknown outcome gives an empty text here and a null icon in outcome_icon, so its cell
    // stays blank.
    return {};
}

QIcon outcome_icon(const std::string& outcome)
{
    QStyle* style = QApplication::style();
    if (outcome == outcome_ok) return style->standardIcon(QStyle::SP_DialogApplyButton);
    if (outcome == outcome_warning) return style->standardIcon(QStyle::SP_MessageBoxWarning);
    if (outcome == outcome_error) return style->standardIcon(QStyle::SP_MessageBoxCritical);
    if (outcome == outcome_interrupted) return style->standardIcon(QStyle::SP_BrowserStop);
    if (outcome == outcome_running) return style->standardIcon(QStyle::SP_MediaPlay);
    return {};
}

RunHistoryPanel::RunHistoryPanel(QWidget* parent) : QTabWidget(parent)
{
    setObjectName(QStringLiteral("tabHistory"));
    auto* runs = new QWidget(this);
    auto* runs_layout = new QVBoxLayout(runs);
    runs_layout->setContentsMargins(2, 2, 2, 2);
    lblRunsTask = new QLabel(QStringLiteral("选择任务以查看其运行记录"), runs);
    lblRunsTask->setObjectName(QStringLiteral("lblRunsTask"));
    treRuns = new QTreeWidget(runs);
    treRuns->setObjectName(QStringLiteral("treRuns"));
    treRuns->setHeaderLabels(
        {QStringLiteral("开始时间"), QStringLiteral("结束时间"), QStringLiteral("结果"), QStringLiteral("文件与消息")});
    treRuns->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    treRuns->header()->setStretchLastSection(true);
    runs_layout->addWidget(lblRunsTask);
    runs_layout->addWidget(treRuns);
    connect(treRuns, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        // Read from column 3 whichever column was clicked. Run and message rows carry no path, so
        // a double click on them opens nothing.
        const QString path = item->data(3, path_role).toString();
        if (!path.isEmpty()) emit file_open_requested(path);
    });
    // Must remain the first tab, as the controller opens the runs with index 0.
    addTab(runs, QStringLiteral("运行记录"));

    auto* search = new QWidget(this);
    auto* search_layout = new QVBoxLayout(search);
    search_layout->setContentsMargins(2, 2, 2, 2);
    auto* bar = new QHBoxLayout();
    edtLogSearch = new QLineEdit(search);
    edtLogSearch->setObjectName(QStringLiteral("edtLogSearch"));
    edtLogSearch->setPlaceholderText(QStringLiteral("查找日志内容"));
    cmbLogTask = new QComboBox(search);
    cmbLogTask->setObjectName(QStringLiteral("cmbLogTask"));
    // The empty data means "no filter" to matches(); the level box below does the same with its
    // first entry.
    cmbLogTask->addItem(QStringLiteral("全部任务"), QString());
    cmbLogLevel = new QComboBox(search);
    cmbLogLevel->setObjectName(QStringLiteral("cmbLogLevel"));
    cmbLogLevel->addItem(QStringLiteral("全部级别"), QString());
    for (const char* level : {"ERROR", "WARN", "INFO", "DEBUG"})
        cmbLogLevel->addItem(QString::fromLatin1(level), QString::fromLatin1(level));
    btnLogSearch = new QPushButton(QStringLiteral("查找"), search);
    btnLogSearch->setObjectName(QStringLiteral("btnLogSearch"));
    bar->addWidget(edtLogSearch, 1);
    bar->addWidget(cmbLogTask);
    bar->addWidget(cmbLogLevel);
    bar->addWidget(btnLogSearch);
    tblLogHits = new QTableWidget(0, 4, search);
    tblLogHits->setObjectName(QStringLiteral("tblLogHits"));
    tblLogHits->setHorizontalHeaderLabels(
        {QStringLiteral("时间"), QStringLiteral("级别"), QStringLiteral("任务"), QStringLiteral("内容")});
    tblLogHits->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tblLogHits->horizontalHeader()->setStretchLastSection(true);
    tblLogHits->verticalHeader()->hide();
    tblLogHits->setEditTriggers(QAbstractItemView::NoEditTriggers);
    search_layout->addLayout(bar);
    search_layout->addWidget(tblLogHits);
    // The button and the Enter key emit the same bare signal; the receiver asks query() for the
    // current fields.
    connect(btnLogSearch, &QPushButton::clicked, this, &RunHistoryPanel::search_requested);
    connect(edtLogSearch, &QLineEdit::returnPressed, this, &RunHistoryPanel::search_requested);
    addTab(search, QStringLiteral("日志查找"));
}

void RunHistoryPanel::show_runs(const QString& task_name, const std::vector<RunEntry>& runs)
{
    lblRunsTask->setText(task_name.isEmpty() ? QStringLiteral("选择任务以查看其运行记录")
                                             : QStringLiteral("任务[%1]的运行记录").arg(task_name));
    treRuns->clear();
    // Walks backwards, so that runs given oldest first appear with the newest on top.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        const RunEntry& r = *it;
        auto* item = new QTreeWidgetItem(treRuns);
        item->setText(0, QString::fromStdString(r.started));
        // A run still open has no end time, and its cell stays empty.
        item->setText(1, r.ended ? QString::fromStdString(*r.ended) : QString());
        item->setIcon(2, outcome_icon(r.outcome));
        item->setText(2, outcome_display(r.outcome));
        item->setText(3, QStringLiteral("%1个文件").arg(r.files.size()));
        for (const auto& f : r.files) {
            auto* file = new QTreeWidgetItem(item);
            QString text = QStringLiteral("%1（%2字节").arg(installation_relative(f.path)).arg(f.bytes);
            // The row count is optional, so the text gets this part only when one was recorded.
            if (f.rows) text += QStringLiteral("，%1行").arg(*f.rows);
            text += QStringLiteral("）");
            file->setText(3, text);
            file->setToolTip(3, QStringLiteral("sha256: %1\n双击打开所在文件夹").arg(QString::fromStdString(f.sha256)));
            file->setData(3, path_role, QString::fromStdString(f.path));
        }
        for (const auto& l : r.lines) {
            auto* line = new QTreeWidgetItem(item);
            line->setText(2, QString::fromStdString(l.level));
            line->setText(3, QString::fromStdString(l.text));
            if (l.level == "ERROR") line->setForeground(3, QColor(Qt::red));
        }
    }
    // Only the top run is opened. As clear() has dropped all earlier expansion, callers should
    // redraw only on a real change.
    if (treRuns->topLevelItemCount() > 0) treRuns->topLevelItem(0)->setExpanded(true);
}

void RunHistoryPanel::show_hits(const std::vector<LogHit>& hits)
{
    tblLogHits->setRowCount(static_cast<int>(hits.size()));
    for (int row = 0; row < static_cast<int>(hits.size()); ++row) {
        const LogHit& h = hits[static_cast<size_t>(row)];
        int column = 0;
        // The table owns its items and deletes the old one when a cell is set again, so repeated
        // searches do not pile up.
        for (const QString& text : {h.time, h.level, h.task, h.message})
            tblLogHits->setItem(row, column++, new QTableWidgetItem(text));
    }
    // The newest hits are at the end.
    if (!hits.empty()) tblLogHits->scrollToBottom();
}

void RunHistoryPanel::set_task_names(const QStringList& names)
{
    QStringList shown;
    for (int i = 1; i < cmbLogTask->count(); ++i) shown << cmbLogTask->itemData(i).toString();
    // Runs on each history refresh, so an unchanged list returns early and an open drop-down is
    // not disturbed.
    if (shown == names) return;
    const QString current = cmbLogTask->currentData().toString();
    while (cmbLogTask->count() > 1) cmbLogTask->removeItem(1);
    for (const QString& n : names) cmbLogTask->addItem(n, n);
    // The chosen task is found again by name after the rebuild; if it is gone, the selection falls
    // back to entry 0, all tasks.
    const int at = cmbLogTask->findData(current);
    cmbLogTask->setCurrentIndex(at < 0 ? 0 : at);
}

// Spaces around the search text are removed, so a text of blanks alone filters nothing.
LogQuery RunHistoryPanel::query() const
{
    return {edtLogSearch->text().trimmed(), cmbLogTask->currentData().toString(),
            cmbLogLevel->currentData().toString()};
}

}  // namespace tavrin
