// Window mode: the time from start to the window shown with 200 tasks in the task file (each
// task's worker started, as at every start), and the log lines per second the pane takes
// while the window keeps answering (the longest pause of the event loop is reported).
// Runs offscreen. Usage: bench_gui [--no-kind]
//   By default the tasks are of the kinds whose calls stay on this machine (PB, DB, CSTP,
//   masking, in turn, each without conditions), and each worker runs its kind's program, as
//   the program does. --no-kind: tasks of no kind, all in the program of every kind.
#include <QApplication>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "collectors/cstp/cstp_kind.h"
#include "collectors/data_mask/data_mask_kind.h"
#include "collectors/db/db_kind.h"
#include "collectors/pb/pb_kind.h"
#include "gui/main_window.h"
#include "gui/main_window_controller.h"
#include "logging/handlers.h"
#include "logging/log_conf.h"
#include "logging/logger_process.h"
#include "model/task_file.h"
#include "model/task_kind.h"
#include "util/log.h"

using namespace tavrin;
namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::string tmpl = (fs::temp_directory_path() / "tavrin-bench-gui-XXXXXX").string();
    fs::path dir = ::mkdtemp(tmpl.data());
    fs::current_path(dir);
    fs::create_directories("config");
    fs::create_directories("resources/theme/blue");
    fs::copy_file(fs::path(TAVRIN_SOURCE_DIR) / "resources/theme/blue/main_window.qss",
                  "resources/theme/blue/main_window.qss");
    fs::copy_file(fs::path(TAVRIN_SOURCE_DIR) / "config/SYS.INI", "config/SYS.INI");
    std::ofstream("logging.conf") << "log4cplus.rootLogger=DEBUG, pane\nlog4cplus.appender.pane=LogWindowHandler\n"
                                     "log4cplus.appender.pane.max_len=1000\n";
    load_log_conf("logging.conf");
    const bool no_kind = argc > 1 && std::string(argv[1]) == "--no-kind";
    const int local_kinds[] = {TaskTypePB, TaskTypeDB, TaskTypeCSTP, TaskTypeDataMask};
    std::vector<TaskPtr> tasks;
    for (int i = 0; i < 200; ++i) {
        auto t = std::make_shared<Task>();
        t->name = "任务" + std::to_string(i);
        if (no_kind) {
            t->filter = std::make_shared<Filter>();
        } else {
            t->type = local_kinds[i % 4];
            t->filter = find_task_kind(t->type)->default_filter();
        }
        t->timer_param = std::make_shared<TimerParam>();
        t->timer_param->repeated_pattern = RepeatedPatternRepeated;
        t->timer_param->interval = 60;
        t->timer_param->start_time = "00:00";
        t->timer_param->end_time = "00:00";
        tasks.push_back(t);
    }
    save_task_xml(tasks);

    LogSession session;
    QElapsedTimer started;
    started.start();
    ViewMainWindow window;
    ControlMainWindow control(&window, &session, {},
                              no_kind ? std::string(TAVRIN_BIN_DIR) + "/tavrin-task" : std::string());
    const qint64 shown_ms = started.elapsed();
    std::printf("start to window shown with 200 tasks: %lld ms\n", static_cast<long long>(shown_ms));

    // let the window draw itself and the workers' first records arrive
    QElapsedTimer first_paint;
    first_paint.start();
    QApplication::processEvents();
    std::printf("first drawing of the table (200 rows with their buttons), the workers' starts asked: %lld ms\n",
                static_cast<long long>(first_paint.elapsed()));
    // every worker up: all 200 started, their processes running and their filters called once
    auto running = [&] {
        int n = 0;
        for (const auto& t : control.task_model->tasks()) n += control.workers().state(t->uuid) == WorkerState::Running;
        return n;
    };
    while (running() < 200) QApplication::processEvents(QEventLoop::AllEvents, 10);
    for (const auto& t : control.task_model->tasks()) {
        const long pid = control.workers().pid(t->uuid);
        // a worker is idle once its first filter call is behind it: it sleeps in its timer
        for (;;) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const size_t close = text.rfind(')');
            if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'R') break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::printf("all 200 loop workers up and idle: %lld ms after the start\n",
                static_cast<long long>(started.elapsed()));
    for (int i = 0; i < 100; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // the pane: lines arrive from another thread, as the drain delivers them
    constexpr int lines = 20000;
    LogWindowHandler* handler = root_handlers<LogWindowHandler>().front();
    qint64 longest_pause = 0;
    QElapsedTimer tick;
    tick.start();
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { longest_pause = std::max(longest_pause, tick.restart()); });
    heartbeat.start(10);
    QElapsedTimer pane;
    pane.start();
    std::thread producer([&] {
        auto logger = log4cplus::Logger::getInstance("window");
        for (int i = 0; i < lines; ++i) LOG4CPLUS_INFO(logger, "日志行 " << i << " 估值表已生成，文件已保存");
    });
    const QString last = QString::fromUtf8("日志行 %1 估值表已生成，文件已保存").arg(lines - 1);
    while (!window.txtBrwLog->document()->lastBlock().text().endsWith(last)) QApplication::processEvents();
    producer.join();
    const qint64 pane_ms = pane.elapsed();
    (void)handler;
    std::printf("log pane: %d lines in %lld ms, %.0f lines/s; longest event-loop pause %lld ms\n", lines,
                static_cast<long long>(pane_ms), lines * 1000.0 / static_cast<double>(pane_ms),
                static_cast<long long>(longest_pause));
    control.worker_control()->stop_all_task();
    control.close_log();
    fs::current_path("/");
    fs::remove_all(dir);
    return 0;
}
