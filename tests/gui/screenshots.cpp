// Renders the main window with its demo tasks, a live log and the run history, the tray menu,
// the about dialog and the task dialogs into PNG files, for review. Run in an installation
// folder:
//   gui_screenshots OUT_DIR
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTimer>

#include <cctype>
#include <chrono>
#include <memory>
#include <thread>

#include "app/entry.h"
#include "collectors/data_mask/gui/deep_mask_dialog.h"
#include "gui/about_dialog.h"
#include "gui/main_window.h"
#include "gui/main_window_controller.h"
#include "gui/task_dialog.h"
#include "gui/task_dialog_controller.h"
#include "logging/log_conf.h"
#include "logging/logger_process.h"
#include "model/task_kind.h"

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

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    install_qt_translations();  // Qt's own buttons as operators see them (确定, 取消)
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
    control.refresh_history();
    window.grab().save(out + "/main_window.png");
    // the run history: the first task that has runs, then the log search for errors
    for (int row = 0; row < control.task_model->rowCount(); ++row) {
        if (!control.task_model->last_run(control.task_model->getTask(row)->uuid)) continue;
        control.show_task_history(control.task_model->getTask(row)->uuid);
        break;
    }
    window.historyPanel->treRuns->expandAll();
    settle(300);
    window.grab().save(out + "/history_runs.png");
    window.historyPanel->setCurrentIndex(1);
    window.historyPanel->btnLogSearch->click();
    settle(300);
    window.historyPanel->grab().save(out + "/history_search.png");
    window.tray_menu->adjustSize();
    window.tray_menu->grab().save(out + "/tray_menu.png");
    {
        ViewAbout about(&window);
        ControlAbout c(&about);
        about.show();
        settle(300);
        about.grab().save(out + "/about.png");
    }
    // the task dialogs of the kinds that have one, as the toolbar opens them for a new task, each
    // tab after the first in a picture of its own
    for (const auto& kind : task_kinds()) {
        const auto found = task_dialog_kinds().find(kind.type);
        if (found == task_dialog_kinds().end()) continue;
        std::string file;  // the kind's folder: "DataMask" gives data_mask
        for (size_t i = 0; i < kind.key.size(); ++i) {
            const char c = kind.key[i];
            if (std::isupper(static_cast<unsigned char>(c)) && i > 0 &&
                std::islower(static_cast<unsigned char>(kind.key[i - 1])))
                file += '_';
            file += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        file += "_dialog";
        const TaskDialogKind& k = found->second;
        std::unique_ptr<ViewTaskDetail> dialog(k.make_view(&window));
        auto c = k.make_control(dialog.get(), nullptr);
        c->init();
        if (c->model) c->model->add_filter_condition();
        dialog->resize(820, 460);
        dialog->show();
        settle(300);
        dialog->grab().save(out + "/" + QString::fromStdString(file) + ".png");
        for (int tab = 1; tab < dialog->tabWidget->count(); ++tab) {
            dialog->tabWidget->setCurrentIndex(tab);
            settle(200);
            dialog->grab().save(out + "/" + QString::fromStdString(file) + "_tab" + QString::number(tab + 1) + ".png");
        }
    }
    {
        // the deep-mask dialog with three products and one date's replacements
        ViewDeepMask deep(&window);
        deep.lnEdtName->setText(QStringLiteral("产品A"));
        deep.spnBxFakeNum->setValue(3);
        std::vector<std::shared_ptr<FakeProduct>> products;
        for (int i = 1; i <= 3; ++i) {
            auto p = std::make_shared<FakeProduct>();
            p->name = "产品A-" + std::to_string(i);
            p->original_symbol = i == 2 ? "*" : "";
            if (i != 2) {
                auto asset = [](const char* code, const char* name) {
                    Asset a;
                    a.asset_code = code;
                    a.asset_name = name;
                    return a;
                };
                p->fake_asset_map["20210127"]["债券投资"] = {
                    {asset("019547", "19附息国债04"), asset("019666", "20附息国债06")},
                    {asset("112233", "19甲企业债"), asset("143344", "18乙公司债")}};
                p->fake_asset_map["20210126"]["债券投资"] = {
                    {asset("019547", "19附息国债04"), asset("019666", "20附息国债06")}};
            }
            products.push_back(p);
        }
        deep.product_model->reset(products);
        deep.tbVwProducts->setCurrentIndex(deep.product_model->index(0, 0));
        deep.show();
        settle(300);
        deep.grab().save(out + "/deep_mask_dialog.png");
    }
    control.worker_control()->stop_all_task();
    control.close_log();
    return 0;
}
