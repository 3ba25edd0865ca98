#pragma once
// The main window: a frameless window with its header, the left toolbar of task kinds, the
// task table and the log pane docked below, and the tray icon. When its style sheet cannot
// be read, the fallback layout with an ordinary frame, menus and a tool bar is used.
#include <QDockWidget>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPoint>
#include <QPushButton>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QVBoxLayout>

#include <map>

#include "gui/log_pane.h"
#include "gui/run_history_panel.h"

class QAction;
class QMenuBar;
class QStatusBar;
class QToolBar;

namespace tavrin {

inline constexpr const char* main_window_title = "Tavrin - 连接一切数据";
inline constexpr const char* blue_style_sheet = "resources/theme/blue/main_window.qss";

// Stands in for the title bar of the frameless window.
class Header : public QFrame {
    Q_OBJECT
public:
    explicit Header(QWidget* window);
    QPushButton* logoLabel;
    QLabel* descriptionLabel;
    QPushButton* showminButton;
    QPushButton* showmaxButton;
    QPushButton* closeButton;
    bool isMax = false;

public slots:
    void showMaxiOrRevert();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* window_;
    bool pressed_ = false;
    QPoint offset_;
};

class ViewMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ViewMainWindow(QWidget* parent = nullptr);

    // The main layout; false when its style sheet cannot be read (nothing is built then).
    bool setup_blue();
    // The fallback layout.
    void setup_basic();
    bool is_blue() const { return blue_; }

    void register_signal();
    void register_basic_signal();
    void create_tray_icon();

    // Widgets of either layout.
    QTableView* tvTask = nullptr;
    LogBrowser* txtBrwLog = nullptr;
    // The selected task's runs and the log search, beside the log pane.
    RunHistoryPanel* historyPanel = nullptr;
    // Main layout.
    Header* header = nullptr;
    QWidget* wdgtTooBar = nullptr;
    QVBoxLayout* lytToolbar = nullptr;
    std::map<QString, QPushButton*> kind_buttons;  // actPB ... actDataMask
    std::map<QString, QLabel*> kind_labels;  // lblPB ... lblDataMask
    QPushButton* actAbout = nullptr;
    QDockWidget* logWindow = nullptr;
    QSplitter* splitter = nullptr;
    QSplitter* rightSplitter = nullptr;
    QSplitter* bottomSplitter = nullptr;
    // Fallback layout.
    QMenuBar* basic_menu_bar = nullptr;
    QToolBar* toolBar = nullptr;
    std::map<QString, QAction*> basic_actions;  // actPB, actDB, actMail, actDataMask, actAbout
    // Tray.
    QSystemTrayIcon* tray_icon = nullptr;
    QMenu* tray_menu = nullptr;

signals:
    // What the operator asks of the window; the controller answers (direct connections, so
    // that a save is done when the signal returns).
    void new_task_requested(int kind);
    void save_requested();
    void start_all_requested();
    void stop_all_requested();
    // Quitting: the task file saved, the workers stopped, the log closed.
    void quit_requested();

public slots:
    void on_action_task_detail();
    void on_action_about();
    void quit();
    void on_tray_activate(QSystemTrayIcon::ActivationReason reason);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool blue_ = false;
};

// Makes the compiled-in images available (once per process, before any widget is built).
void init_gui_resources();

// The kind whose new-task control is named `object_name` (actPB ... actDataMask), or -1.
int kind_of_action(const QString& object_name);

}  // namespace tavrin
