#pragma once
// The log pane: a rich-text browser that appends formatted log lines and keeps its own
// links for the controller.
#include <QMutex>
#include <QTextBrowser>

#include "logging/handlers.h"

namespace tavrin {

class LogBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit LogBrowser(QWidget* parent = nullptr);
    // The signal the log pane handlers emit through (from any thread).
    LogSignal* log_signal() { return &signal_; }

public slots:
    void on_log_change(const QString& line);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    LogSignal signal_;
    QMutex mutex_;
};

}  // namespace tavrin
