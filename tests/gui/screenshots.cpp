// Renders the main window with its demo tasks and a live log, the tray menu, the about dialog
// and a task dialog into PNG files, for review. Run in an installation folder:
//   gui_screenshots OUT_DIR
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTimer>

#include <chrono>
#include <memory>
#include <thread>

#include "control/main_window_controller.h"
#include "logging/log_conf.h"
#include "logging/logger_process.h"
#include "view/about.h"
#include "view/main_window.h"
#include "view/task_detail.h"

using namespace tavrin;

namespace {

void settle(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A dialog built from the shared tabs, as a kind's dialog is.
class SampleDialog : public ViewTaskDetail {
public:
    explicit SampleDialog(QWidget* parent) : ViewTaskDetail(parent, QStringLiteral("PB任务 - 新建任务"), QStringLiteral(":/images/pb_task.png"))
    {
        make_basic_tab();
        lnEdtTaskName->setText(QStringLiteral("PB任务"));
        task_detail_tab = new TabTaskDetail(this);
        add_tab(task_detail_tab, QStringLiteral("任务明细"));
        call_pattern_tab = new TabCallPattern(this);
        add_tab(call_pattern_tab, QStringLiteral("调度设置"));
        proxy_tab = new TabProxy(this);
        add_tab(proxy_tab, QStringLiteral("代理设置"));
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    load_log_conf("config/logging.conf");
    LogSession session;
    init_logger_process(session.endpoints().file_log);
    session.start_logger_process("./Tavrin");
    app.setStyleSheet(QStringLiteral("QDialog { background: #EFF7FB; }"));
    app.setPalette(QPalette(QColor(QStringLiteral("#EFF7FB"))));
    ViewMainWindow window;
    ControlMainWindow control(&window, &session, {}, "./Tavrin");
    settle(3000);
    window.grab().save(out + "/main_window.png");
    window.tray_menu->adjustSize();
    window.tray_menu->grab().save(out + "/tray_menu.png");
    {
        ViewAbout about(&window);
        ControlAbout c(&about);
        about.show();
        settle(300);
        about.grab().save(out + "/about.png");
    }
    {
        SampleDialog dialog(&window);
        dialog.resize(760, 460);
        dialog.show();
        settle(300);
        dialog.grab().save(out + "/task_dialog.png");
        dialog.tabWidget->setCurrentIndex(2);
        settle(200);
        dialog.grab().save(out + "/task_dialog_schedule.png");
    }
    control.task_delegate()->stop_all_task();
    control.close_log();
    return 0;
}
