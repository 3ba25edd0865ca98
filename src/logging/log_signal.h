#pragma once
// The log pane's side of LogWindowHandler: a Qt signal that carries each formatted record.
#include <QObject>
#include <QString>

namespace tavrin {

// Carries formatted rich text from any thread to the log pane (queued to the GUI thread).
class LogSignal : public QObject {
    Q_OBJECT
signals:
    void log_signal(const QString& text);
};

}  // namespace tavrin
