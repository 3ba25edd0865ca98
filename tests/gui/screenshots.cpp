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

#include "collectors/cstp/cstp_kind.h"
#include "collectors/data_mask/data_mask_kind.h"
#include "collectors/data_mask/gui/deep_mask_dialog.h"
#include "collectors/db/db_kind.h"
#include "collectors/eqd/eqd_kind.h"
#include "collectors/mail/mail_kind.h"
#include "collectors/pb/pb_kind.h"
#include "collectors/ta/ta_kind.h"
#include "collectors/ufx/ufx_kind.h"
#include "gui/about_dialog.h"
#include "gui/main_window.h"
#include "gui/main_window_controller.h"
#include "gui/task_dialog.h"
#include "gui/task_dialog_controller.h"
#include "logging/log_conf.h"
#include "logging/logger_process.h"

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
    // the task dialogs of the kinds that have one, as the toolbar opens them for a new task
    for (auto [kind, file] : {std::pair{TaskTypePB, "pb_dialog"}, std::pair{TaskTypeDB, "db_dialog"},
                              std::pair{TaskTypeCSTP, "cstp_dialog"}, std::pair{TaskTypeMail, "mail_dialog"},
                              std::pair{TaskTypeDataMask, "data_mask_dialog"}, std::pair{TaskTypeUFX, "ufx_dialog"},
                              std::pair{TaskTypeEQD, "eqd_dialog"}, std::pair{TaskTypeTA, "ta_dialog"}}) {
        const TaskDialogKind& k = task_dialog_kinds().at(kind);
        std::unique_ptr<ViewTaskDetail> dialog(k.make_view(&window));
        auto c = k.make_control(dialog.get(), nullptr);
        c->init();
        if (c->model) c->model->add_filter_condition();
        dialog->resize(820, 460);
        dialog->show();
        settle(300);
        dialog->grab().save(out + "/" + file + ".png");
        if (dialog->task_detail_tab && dialog->tabWidget->indexOf(dialog->task_detail_tab) >= 0) {
            dialog->tabWidget->setCurrentWidget(dialog->task_detail_tab);
            settle(200);
            dialog->grab().save(out + "/" + file + "_rows.png");
        }
        if (kind == TaskTypeDataMask) {
            dialog->tabWidget->setCurrentIndex(3);
            settle(200);
            dialog->grab().save(out + "/" + file + "_pool.png");
        }
        if (kind == TaskTypeUFX || kind == TaskTypeEQD || kind == TaskTypeTA) {
            dialog->tabWidget->setCurrentIndex(dialog->tabWidget->count() - 1);
            settle(200);
            dialog->grab().save(out + "/" + file + "_advanced.png");
        }
        if (dialog->call_pattern_tab && kind == TaskTypeMail) {
            dialog->tabWidget->setCurrentWidget(dialog->call_pattern_tab);
            settle(200);
            dialog->grab().save(out + "/" + file + "_schedule.png");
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
