/*
 * Shows log lines in a read-only text pane and gives it a menu to copy or clear. Lines emitted on
 * signal_ come through a queued connection, so they are appended from the event loop of the pane's
 * own thread, whichever thread emitted them.
 */
#include "view/log_browser.h"

#include <QContextMenuEvent>
#include <QIcon>
#include <QMenu>
#include <QMutexLocker>
#include <QScrollBar>
#include <QTextCursor>

namespace tavrin {

LogBrowser::LogBrowser(QWidget* parent) : QTextBrowser(parent)
{
    setReadOnly(true);
    setOpenLinks(false);  // a click on a link only reports it
    setOpenExternalLinks(false);
    connect(&signal_, &LogSignal::log_signal, this, &LogBrowser::on_log_change, Qt::QueuedConnection);
}

void LogBrowser::on_log_change(const QString& line)
{
    if (line.isEmpty()) return;
    QMutexLocker lock(&mutex_);
    append(line);
    // Moving the cursor to the end also drops a selection the user had made.
    moveCursor(QTextCursor::End);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogBrowser::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(QIcon(QStringLiteral(":/images/copy.png")), QStringLiteral("复制"));
    QAction* clear_all = menu.addAction(QIcon(QStringLiteral(":/images/clear.png")), QStringLiteral("清除"));
    copy->setEnabled(textCursor().hasSelection());
    QAction* chosen = menu.exec(event->globalPos());
    // exec returns null when the menu is dismissed, and then neither branch runs.
    if (chosen == copy) this->copy();
    else if (chosen == clear_all) clear();
}

}  // namespace tavrin
