#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPalette>
#include <QProcessEnvironment>
#include <QTranslator>

#include <memory>

#include "app/entry.h"
#include "gui/main_window.h"
#include "gui/main_window_controller.h"
#include "logging/handlers.h"
#include "logging/log_conf.h"
#include "logging/logger_process.h"
#include "platform/process.h"
#include "runtime/run_history.h"
#include "util/constants.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

void log_environment()
{
    // the names only: a value may be a password or a token (MYSQL_PWD and the like)
    for (const QString& key : QProcessEnvironment::systemEnvironment().keys()) TLOG_DEBUG(key.toStdString());
}

bool install_qt_translations()
{
    // Qt's own texts (the standard dialog buttons among them) in Chinese, as the rest of the
    // window: from a translations folder shipped beside the program, else Qt's own
    static QTranslator translator;
    for (const QString& dir : {QDir::current().absoluteFilePath(QStringLiteral("translations")),
                               QLibraryInfo::location(QLibraryInfo::TranslationsPath)})
        if (translator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                            dir))
            return QCoreApplication::installTranslator(&translator);
    TLOG_DEBUG("Qt中文翻译未找到");
    return false;
}

int with_gui(int argc, char** argv)
{
    // a Qt runtime shipped beside the program brings its own platform plug-ins
    const QString plugins = QString::fromStdString(path_text(std::filesystem::absolute(app_path("plugins/platforms"))));
    if (QDir(plugins).exists()) qputenv("QT_QPA_PLATFORM_PLUGIN_PATH", plugins.toLocal8Bit());

    if (!QApplication::instance() && !platform::display_available()) {
        // without a display Qt would end the process with an abort
        use_default_log_output();
        TLOG_ERROR(format(
            "没有可用的显示，无法打开窗口。请在图形桌面中启动，或在{}的[GUI]中设置console = True以控制台模式运行",
            sys_ini));
        return 1;
    }
    std::unique_ptr<QApplication> owned;
    if (!QApplication::instance()) owned = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    use_default_log_output();
    install_qt_translations();

    if (const auto taken = claim_installation()) {
        TLOG_ERROR(*taken);
        QMessageBox::warning(nullptr, QStringLiteral("Tavrin"), QString::fromStdString(*taken), QMessageBox::Ok);
        return 0;
    }

    tidy_run_history();
    std::unique_ptr<LogSession> session;
    std::unique_ptr<ViewMainWindow> window;
    std::unique_ptr<ControlMainWindow> control;
    try {
        load_log_conf(app_file(logger_conf));
        session = std::make_unique<LogSession>();
        init_logger_process(session->endpoints().file_log);
        session->start_logger_process(platform::executable_path());
        log_environment();
        qApp->setStyleSheet(QStringLiteral("QDialog { background: #EFF7FB; }"));
        qApp->setPalette(QPalette(QColor(QStringLiteral("#EFF7FB"))));
        window = std::make_unique<ViewMainWindow>();
        control = std::make_unique<ControlMainWindow>(window.get(), session.get());
        warn_missing_settings();
    } catch (const std::exception& e) {
        TLOG_ERROR(make_exception_str(e));
        log_std_err(e);
        // the operator sees why the window does not open (a task file that does not parse, say)
        QMessageBox::critical(nullptr, QStringLiteral("Tavrin"),
                              QStringLiteral("Tavrin无法启动：\n") + QString::fromStdString(e.what()), QMessageBox::Ok);
        // the logging process and the drain must not keep the process alive
        for (LogWindowHandler* h : root_handlers<LogWindowHandler>()) h->set_log_signal({});
        if (control) control->close_log();
        else if (session) session->close_log();
        return 1;
    }
    int rc = 0;
    try {
        rc = QApplication::exec();
    } catch (const std::exception& e) {
        // stop what runs before the failure is reported and the process ends
        control->worker_control()->stop_all_task();
        control->close_log();
        throw;
    }
    control.reset();
    window.reset();
    session.reset();
    logging_shutdown();
    return rc;
}

}  // namespace tavrin
