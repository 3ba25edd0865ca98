#pragma once
// The run history in the window: the panel of the selected task's runs (each run's files and
// lines; a file opens its folder) and the search of the log beyond the pane's last lines,
// through the file log and the run history.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "runtime/run_history.h"

namespace tavrin {

// What the operator looks for: empty parts match everything.
struct LogQuery {
    QString text;  // a part of the line, without regard to case
    QString task;  // the task's name
    QString level;  // "ERROR", "WARN", "INFO" or "DEBUG"
};

struct LogHit {
    QString time;
    QString level;
    QString task;
    QString message;
};

// How much of the logs one search reads: the newest part of each file log, and the lines it
// gives at most (the newest).
inline constexpr qint64 log_search_bytes_per_file = qint64(64) << 20;
inline constexpr int log_search_max_hits = 2000;

// The lines of the file logs (`folder`/*.log, as the logging process writes them) that match,
// oldest first; before them, the ERROR and WARNING lines of `runs` that are older than the
// oldest file log line.
std::vector<LogHit> search_logs(const QString& folder, const std::vector<RunEntry>& runs, const LogQuery& query,
                                int max_hits = log_search_max_hits);

// The text and the icon of an outcome.
QString outcome_display(const std::string& outcome);
QIcon outcome_icon(const std::string& outcome);

class RunHistoryPanel : public QTabWidget {
    Q_OBJECT
public:
    explicit RunHistoryPanel(QWidget* parent = nullptr);

    // Shows the task's runs, newest first.
    void show_runs(const QString& task_name, const std::vector<RunEntry>& runs);
    void show_hits(const std::vector<LogHit>& hits);
    // The task names the search offers.
    void set_task_names(const QStringList& names);
    LogQuery query() const;

    QLabel* lblRunsTask;
    QTreeWidget* treRuns;
    QLineEdit* edtLogSearch;
    QComboBox* cmbLogTask;
    QComboBox* cmbLogLevel;
    QPushButton* btnLogSearch;
    QTableWidget* tblLogHits;

signals:
    // A file of a run was opened (double-clicked): its path.
    void file_open_requested(const QString& path);
    void search_requested();
};

}  // namespace tavrin
