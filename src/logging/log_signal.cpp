#include "logging/log_signal.h"

#include "logging/handlers.h"

namespace tavrin {

namespace {

void emit_text(LogSignal* signal, const std::string& text) { emit signal->log_signal(QString::fromStdString(text)); }

}  // namespace

void LogWindowHandler::set_log_signal(LogSignal* signal)
{
    // the appender's own lock is held while a record is appended, so the signal cannot go
    // away in the middle of an emit
    log4cplus::thread::MutexGuard guard(access_mutex);
    log_signal_ = signal;
    emit_ = emit_text;
}

}  // namespace tavrin
