#pragma once
// The log pane: a rich-text browser that appends formatted log lines and keeps its own
// links for the controller.
#include <QAtomicInt>
#include <QMutex>
#include <QStringList>
#include <QTextBrowser>
#include <QTimer>

#include "logging/handlers.h"

namespace tavrin {

// Carries formatted rich text from any thread to the log pane.
class LogSignal : public QObject {
    Q_OBJECT
signals:
    void log_signal(const QString& text);
};

class LogBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit LogBrowser(QWidget* parent = nullptr);
    // The signal the log pane handlers emit through (from any thread).
    LogSignal* log_signal() { return &signal_; }
    // What the log pane handlers hand their text to: it emits the signal.
    LogSink sink();
    // The number of lines the pane keeps.
    void set_max_lines(int lines);

public slots:
    // Takes a line, from any thread; lines are shown in batches on the window's thread, so
    // that a burst never holds the window up.
    void on_log_change(const QString& line);
    // Shows the lines taken so far.
    void flush();

private slots:
    void schedule_flush();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    LogSignal signal_;
    QMutex mutex_;
    QStringList pending_;
    bool flush_scheduled_ = false;
    QAtomicInt max_lines_{0};
    QTimer* flush_timer_;
};

}  // namespace tavrin
