#include "gui/log_pane.h"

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
    // the line is taken in the sending thread; only the drawing is queued to the window's thread
    connect(&signal_, &LogSignal::log_signal, this, &LogBrowser::on_log_change, Qt::DirectConnection);
    flush_timer_ = new QTimer(this);
    flush_timer_->setSingleShot(true);
    flush_timer_->setInterval(30);
    connect(flush_timer_, &QTimer::timeout, this, &LogBrowser::flush);
}

void LogBrowser::on_log_change(const QString& line)
{
    if (line.isEmpty()) return;
    QMutexLocker lock(&mutex_);
    pending_.append(line);
    // only the newest lines stay in the pane; older ones of a burst need not be drawn at all
    const int keep = max_lines_.loadRelaxed();
    if (keep > 0 && pending_.size() > keep)
        pending_.erase(pending_.begin(), pending_.begin() + (pending_.size() - keep));
    if (pending_.size() == 1 && !flush_scheduled_) {
        flush_scheduled_ = true;
        QMetaObject::invokeMethod(this, "schedule_flush", Qt::QueuedConnection);
    }
}

void LogBrowser::schedule_flush()
{
    if (!flush_timer_->isActive()) flush_timer_->start();
}

void LogBrowser::set_max_lines(int lines)
{
    document()->setMaximumBlockCount(lines);
    max_lines_.storeRelaxed(lines);
}

void LogBrowser::flush()
{
    QStringList lines;
    {
        QMutexLocker lock(&mutex_);
        // a bounded batch per turn of the event loop
        const int take = std::min<int>(static_cast<int>(pending_.size()), 50);
        lines = pending_.mid(0, take);
        pending_.erase(pending_.begin(), pending_.begin() + take);
        if (!pending_.isEmpty()) flush_timer_->start(0);
        else flush_scheduled_ = false;
    }
    if (lines.isEmpty()) return;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    for (const QString& line : lines) {
        if (!document()->isEmpty()) cursor.insertBlock();
        cursor.insertHtml(line);
    }
    cursor.endEditBlock();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogBrowser::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(QIcon(QStringLiteral(":/images/copy.png")), QStringLiteral("复制"));
    QAction* clear_all = menu.addAction(QIcon(QStringLiteral(":/images/clear.png")), QStringLiteral("清除"));
    copy->setEnabled(textCursor().hasSelection());
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copy) this->copy();
    else if (chosen == clear_all) clear();
}

LogSink LogBrowser::sink()
{
    LogSignal* signal = &signal_;
    return [signal](const std::string& text) { emit signal->log_signal(QString::fromStdString(text)); };
}

}  // namespace tavrin
