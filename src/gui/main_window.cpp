/*
 * Builds the application's main window in one of two layouts and turns clicks in it into signals.
 * A caller first tries setup_blue() and, if that returns false, calls setup_basic();
 * register_signal() then ties the log handlers to the pane that the chosen layout created. Both
 * layouts walk task_kinds() and name each control "act" plus the kind's key, and
 * on_action_task_detail() turns that name back into a kind number. The window itself saves nothing
 * and starts no tasks: it emits requests such as new_task_requested and save_requested. The tray
 * icon is set up separately and can reopen the window or quit.
 */
#include "gui/main_window.h"
#include "util/fs.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTextStream>
#include <QToolBar>
#include <set>

#include "gui/about_dialog.h"
#include "gui/collector_dialogs.h"
#include "gui/task_dialog_controller.h"
#include "logging/handlers.h"
#include "model/task.h"
#include "model/task_kind.h"
#include "util/log.h"

// Q_INIT_RESOURCE declares an external function at the place where it is used, so it has to be
// expanded outside any namespace. This wrapper sits at global scope so that code inside tavrin can
// call it.
static void init_tavrin_resource() { Q_INIT_RESOURCE(tavrin); }

namespace tavrin {

void init_gui_resources()
{
    // Repeated calls do nothing, so the window's constructor can call this even if another caller
    // already has.
    static bool done = false;
    if (!done) {
        init_tavrin_resource();
        register_collector_icons();
    }
    done = true;
}

namespace {

// Shown by both layouts on the disabled control of a kind for which has_task_dialog() is false. It
// is a plain char string, so it goes through QString::fromUtf8 at each use.
const char* const no_dialog_tip = "该类任务的设置窗口尚未提供";

}  // namespace

// Rebuilds the name "act" + key for each kind and compares it exactly, including case: a key of PB
// matches only "actPB". Both layouts name their controls by the same rule, so the prefix has to
// change in every place together. The result -1 also lets register_basic_signal() tell the about
// action from the kinds.
int kind_of_action(const QString& object_name)
{
    for (const auto& k : task_kinds())
        if (object_name == QStringLiteral("act") + QString::fromStdString(k.key)) return k.type;
    return -1;
}

// --- header -----------------------------------------------------------------------------

Header::Header(QWidget* window) : QFrame(window), window_(window)
{
    setObjectName(QStringLiteral("Header"));
    auto* lyt = new QHBoxLayout(this);
    lyt->setSpacing(10);
    logoLabel = new QPushButton(this);
    logoLabel->setObjectName(QStringLiteral("LogoLabel"));
    logoLabel->setIcon(QIcon(QStringLiteral(":/images/Tavrin.png")));
    logoLabel->setIconSize(QSize(32, 32));
    descriptionLabel = new QLabel(QStringLiteral("<b> Tavrin - 连接一切数据</b>"), this);
    descriptionLabel->setObjectName(QStringLiteral("lblCaption"));
    showminButton = new QPushButton(QStringLiteral("-"), this);
    showminButton->setObjectName(QStringLiteral("minButton"));
    showminButton->setMinimumSize(21, 17);
    showmaxButton = new QPushButton(QStringLiteral("□"), this);
    showmaxButton->setObjectName(QStringLiteral("maxButton"));
    showmaxButton->setMaximumSize(16, 16);
    closeButton = new QPushButton(QStringLiteral("×"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setMinimumSize(21, 17);
    lyt->addWidget(logoLabel);
    lyt->addWidget(descriptionLabel);
    lyt->addStretch();
    lyt->addWidget(showminButton);
    lyt->addWidget(showmaxButton);
    lyt->addSpacing(3);
    lyt->addWidget(closeButton);
    // These go straight to the window's own slots, so the close button ends in
    // ViewMainWindow::closeEvent() and asks for a save like any other way of closing.
    connect(showminButton, &QPushButton::clicked, window_, &QWidget::showMinimized);
    connect(showmaxButton, &QPushButton::clicked, this, &Header::showMaxiOrRevert);
    connect(closeButton, &QPushButton::clicked, window_, &QWidget::close);
}

// isMax chooses the direction and flips together with the window call, so successive clicks
// alternate between maximized and normal.
void Header::showMaxiOrRevert()
{
    if (isMax) {
        window_->showNormal();
        isMax = false;
    } else {
        window_->showMaximized();
        isMax = true;
    }
}

void Header::mousePressEvent(QMouseEvent* event)
{
    // Only the left button starts a drag. The offset is the distance from the window's corner to
    // the cursor: a press at (500, 210) with the window at (480, 200) stores (20, 10).
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        offset_ = event->globalPos() - window_->pos();
    }
    QFrame::mousePressEvent(event);
}

void Header::mouseMoveEvent(QMouseEvent* event)
{
    // Subtracting the stored offset keeps the grabbed point under the cursor: with offset (20,
    // 10), a cursor at (600, 310) puts the window at (580, 300). The buttons() test stops the
    // window from following the cursor once no button is held, even if no release event arrived.
    if (pressed_ && event->buttons()) window_->move(event->globalPos() - offset_);
    QFrame::mouseMoveEvent(event);
}

void Header::mouseReleaseEvent(QMouseEvent* event)
{
    pressed_ = false;
    QFrame::mouseReleaseEvent(event);
}

// --- window -----------------------------------------------------------------------------

ViewMainWindow::ViewMainWindow(QWidget* parent) : QMainWindow(parent)
{
    // Must come before the icon below is created, since its ":/images" path is looked up in the
    // compiled-in resources.
    init_gui_resources();
    // Done in the constructor so that it precedes both setup functions, which ask
    // has_task_dialog() about each kind.
    register_collector_dialogs();
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QString::fromUtf8(main_window_title));
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrin.png")));
}

bool ViewMainWindow::setup_blue()
{
    // The style sheet is read before anything is changed. A false return therefore leaves the
    // window untouched, and setup_basic() can start from a clean state.
    QFile qss(QString::fromStdString(app_file(blue_style_sheet)));
    if (!qss.open(QIODevice::ReadOnly)) return false;
    const QString style = QString::fromUtf8(qss.readAll());

    resize(1000, 684);
    // Changing the flags hides a window that is already visible, so the layout is meant to be set
    // up before the first show. Without the system frame, the Header built below supplies dragging
    // and the window buttons.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setStyleSheet(style);

    auto* center = new QWidget(this);
    center->setObjectName(QStringLiteral("centerWidget"));
    auto* lyt = new QVBoxLayout(center);
    lyt->setContentsMargins(0, 0, 0, 0);
    lyt->setSpacing(0);
    // Passes the main window, not `center`, because the header acts on the widget it is given
    // here. The layout then makes `center` the header's parent.
    header = new Header(this);
    lyt->addWidget(header);

    wdgtTooBar = new QWidget(center);
    wdgtTooBar->setObjectName(QStringLiteral("wdgtTooBar"));
    wdgtTooBar->setFixedWidth(70);
    lytToolbar = new QVBoxLayout(wdgtTooBar);
    lytToolbar->setContentsMargins(0, 0, 0, 0);
    lytToolbar->setSpacing(0);
    lytToolbar->addSpacing(10);
    for (const auto& k : task_kinds()) {
        const QString key = QString::fromStdString(k.key);
        auto* btn = new QPushButton(QString(), wdgtTooBar);
        btn->setObjectName(QStringLiteral("act") + key);
        btn->setProperty("kindButton", true);  // styled as every kind's button
        btn->setIcon(QIcon(QString::fromStdString(k.icon)));
        btn->setIconSize(QSize(48, 48));
        btn->setCursor(Qt::OpenHandCursor);
        if (!k.tooltip.empty()) btn->setToolTip(QString::fromStdString(k.tooltip));
        auto* lbl = new QLabel(QString::fromStdString(k.toolbar_label), wdgtTooBar);
        lbl->setObjectName(QStringLiteral("lbl") + key);
        lbl->setProperty("kindLabel", true);
        lbl->setAlignment(Qt::AlignHCenter);
        // A child that was hidden explicitly stays hidden when its window is shown. lytToolbar has
        // received only spacing so far, so a button and its label appear only once they are laid
        // out and shown through kind_buttons and kind_labels.
        btn->hide();
        lbl->hide();
        connect(btn, &QPushButton::clicked, this, &ViewMainWindow::on_action_task_detail);
        // Comes after the kind's own tooltip is set, because it replaces it. A disabled button
        // emits no clicked signal, so no task is requested for a kind without a dialog.
        if (!has_task_dialog(k.type)) {
            btn->setEnabled(false);
            btn->setToolTip(QString::fromUtf8(no_dialog_tip));
        }
        kind_buttons[btn->objectName()] = btn;
        kind_labels[lbl->objectName()] = lbl;
    }
    actAbout = new QPushButton(QStringLiteral("关于Tavrin"), wdgtTooBar);
    actAbout->setObjectName(QStringLiteral("actAbout"));
    actAbout->setFont(QFont(QStringLiteral("Microsoft YaHei"), 12));
    actAbout->setFixedWidth(64);
    actAbout->setCursor(Qt::OpenHandCursor);
    actAbout->hide();
    connect(actAbout, &QPushButton::clicked, this, &ViewMainWindow::on_action_about);

    tvTask = new QTableView(center);
    tvTask->setObjectName(QStringLiteral("tvTask"));
    // The dock widget is used here as an ordinary splitter pane and is never handed to
    // addDockWidget(). With no features enabled it cannot be closed, moved or floated.
    logWindow = new QDockWidget(QStringLiteral("日志"), this);
    logWindow->setObjectName(QStringLiteral("logWindow"));
    logWindow->setAllowedAreas(Qt::BottomDockWidgetArea);
    logWindow->setFeatures(QDockWidget::NoDockWidgetFeatures);
    txtBrwLog = new LogBrowser(logWindow);
    txtBrwLog->setObjectName(QStringLiteral("txtBrwLog"));
    logWindow->setWidget(txtBrwLog);

    rightSplitter = new QSplitter(Qt::Vertical, center);
    rightSplitter->setObjectName(QStringLiteral("rightSplitter"));
    rightSplitter->addWidget(tvTask);
    bottomSplitter = new QSplitter(Qt::Horizontal, rightSplitter);
    bottomSplitter->setObjectName(QStringLiteral("bottomSplitter"));
    bottomSplitter->addWidget(logWindow);
    historyPanel = new RunHistoryPanel(bottomSplitter);
    bottomSplitter->addWidget(historyPanel);
    // Indexes follow the order of the addWidget() calls: 0 is the log, 1 the run history.
    bottomSplitter->setStretchFactor(0, 3);
    bottomSplitter->setStretchFactor(1, 2);
    rightSplitter->addWidget(bottomSplitter);
    // Only the task table gets a stretch factor, so added height goes to it rather than to the log
    // and history below.
    rightSplitter->setStretchFactor(0, 1);
    splitter = new QSplitter(Qt::Horizontal, center);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->addWidget(wdgtTooBar);
    splitter->addWidget(rightSplitter);
    // The toolbar has a fixed width of 70, so in practice extra width goes to the right-hand side
    // despite the 1 to 4 ratio.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 4);
    splitter->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    lyt->addWidget(splitter);
    setCentralWidget(center);
    blue_ = true;
    return true;
}

void ViewMainWindow::setup_basic()
{
    resize(828, 684);
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("wdtCentral"));
    auto* holder = new QWidget(central);
    holder->setGeometry(0, 0, 831, 461);
    auto* grid = new QGridLayout(holder);
    grid->setObjectName(QStringLiteral("grdLytTask"));
    grid->setContentsMargins(0, 0, 0, 0);
    tvTask = new QTableView(holder);
    tvTask->setObjectName(QStringLiteral("tvTask"));
    grid->addWidget(tvTask);
    setCentralWidget(central);

    basic_menu_bar = new QMenuBar(this);
    basic_menu_bar->setObjectName(QStringLiteral("menuBar"));
    setMenuBar(basic_menu_bar);
    QMenu* menu = basic_menu_bar->addMenu(QStringLiteral("新建任务"));
    menu->setObjectName(QStringLiteral("menu"));
    QMenu* help = basic_menu_bar->addMenu(QStringLiteral("帮助"));
    help->setObjectName(QStringLiteral("menuAbout"));
    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("statusBar"));
    setStatusBar(status);
    toolBar = new QToolBar(QStringLiteral("状态栏"), this);
    toolBar->setObjectName(QStringLiteral("toolBar"));
    addToolBar(Qt::LeftToolBarArea, toolBar);

    // Creates an action owned by the window and files it in basic_actions under its object name,
    // where register_basic_signal() later finds it. Nothing is connected yet.
    auto make = [&](const QString& name, const QString& text, const QString& icon) {
        auto* a = new QAction(QIcon(icon), text, this);
        a->setObjectName(name);
        basic_actions[a->objectName()] = a;
        return a;
    };
    std::vector<QAction*> kind_actions;
    // The set removes duplicates and sorts the group numbers, which fixes the order of the menu.
    // Kinds whose group is 0 or less get no action in this layout.
    std::set<int> groups;
    for (const auto& k : task_kinds())
        if (k.basic_menu_group > 0) groups.insert(k.basic_menu_group);
    int group = 0;
    for (int g : groups) {
        for (const auto& k : task_kinds()) {
            if (k.basic_menu_group != g) continue;
            const QString key = QString::fromStdString(k.key);
            QAction* a = make(QStringLiteral("act") + key, key, QString::fromStdString(k.icon));
            if (!has_task_dialog(k.type)) {
                a->setEnabled(false);
                a->setToolTip(QString::fromUtf8(no_dialog_tip));
            }
            // `group` is the group of the last action added, and 0 means none yet, as real groups
            // are positive. For kinds in groups 1, 1, 2 a single separator is added, before the
            // third, so the menu never starts with one.
            if (group != 0 && group != g) menu->addSeparator();
            group = g;
            menu->addAction(a);
            kind_actions.push_back(a);
        }
    }
    QAction* about = make(QStringLiteral("actAbout"), QStringLiteral("关于"), QStringLiteral(":/images/Tavrin.png"));
    help->addAction(about);
    // The tool bar shares the menu's QAction objects, so enabled state and triggered connections
    // apply to both. kind_actions keeps the menu order, which the name-sorted basic_actions would
    // lose.
    for (QAction* a : kind_actions) toolBar->addAction(a);
    toolBar->addAction(about);

    auto* dock = new QDockWidget(this);
    dock->setObjectName(QStringLiteral("wgtLog"));
    dock->setToolTip(QStringLiteral("日志"));
    auto* dock_widget = new QWidget(dock);
    dock_widget->setObjectName(QStringLiteral("wdtLogDock"));
    dock_widget->setMinimumHeight(100);
    txtBrwLog = new LogBrowser(dock_widget);
    txtBrwLog->setObjectName(QStringLiteral("txtBrwLog"));
    txtBrwLog->setGeometry(0, 0, 861, 231);
    dock->setWidget(dock_widget);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    logWindow = dock;
    auto* history = new QDockWidget(QStringLiteral("运行记录"), this);
    history->setObjectName(QStringLiteral("dckHistory"));
    historyPanel = new RunHistoryPanel(history);
    history->setWidget(historyPanel);
    addDockWidget(Qt::BottomDockWidgetArea, history);
    // Places the run history to the right of the log, so the two share the bottom area side by
    // side.
    splitDockWidget(dock, history, Qt::Horizontal);
    blue_ = false;
}

// Needs txtBrwLog, so one of the setup functions must have run first. If there are several
// handlers, each receives the sink, but the pane keeps the line limit of the last one.
void ViewMainWindow::register_signal()
{
    for (LogWindowHandler* h : root_handlers<LogWindowHandler>()) {
        txtBrwLog->set_max_lines(h->max_len());
        // The sink captures a raw pointer to the signal object inside the pane, so it may be
        // called only while the pane exists.
        h->set_log_signal(txtBrwLog->sink());
    }
    // Logged after the handlers are wired, so that this line can already reach the pane.
    TLOG_INFO("Start logging.");
}

// Call once, after setup_basic(): a second call would connect each action again and double every
// request. In the main layout basic_actions is empty and the buttons are connected as they are
// built, so there is nothing to do here.
void ViewMainWindow::register_basic_signal()
{
    for (const auto& [name, action] : basic_actions)
        if (kind_of_action(name) >= 0)
            connect(action, &QAction::triggered, this, &ViewMainWindow::on_action_task_detail);
    if (auto it = basic_actions.find(QStringLiteral("actAbout")); it != basic_actions.end())
        connect(it->second, &QAction::triggered, this, &ViewMainWindow::on_action_about);
}

void ViewMainWindow::on_action_task_detail()
{
    // sender() is null when the slot is called directly rather than through a signal; there is
    // then no control to read a kind from. Only the object name is used, so the same slot serves
    // push buttons and menu actions.
    if (!sender()) return;
    emit new_task_requested(kind_of_action(sender()->objectName()));
}

void ViewMainWindow::on_action_about()
{
    ViewAbout dialog(this);
    ControlAbout about(&dialog);
    // Blocks in a nested event loop until the dialog closes. Both objects live on the stack, and
    // `about` is destroyed before the dialog it was given.
    dialog.exec();
}

// The save request goes out before the base class handles the event. Closing asks only for a save;
// stopping the workers is left to quit().
void ViewMainWindow::closeEvent(QCloseEvent* event)
{
    emit save_requested();
    QMainWindow::closeEvent(event);
}

void ViewMainWindow::quit()
{
    // Emitted first, so that directly connected receivers finish their work before the application
    // is told to end.
    emit quit_requested();
    // Null if create_tray_icon() was never called.
    if (tray_icon) tray_icon->hide();
    QApplication::quit();
}

void ViewMainWindow::create_tray_icon()
{
    // setContextMenu() does not take ownership of the menu, so the window is made its parent.
    tray_menu = new QMenu(this);
    QAction* open = tray_menu->addAction(QIcon(QStringLiteral(":/images/Tavrin.png")), QStringLiteral("打开主界面"));
    QAction* start_all =
        tray_menu->addAction(QIcon(QStringLiteral(":/images/start.png")), QStringLiteral("开始所有任务"));
    QAction* stop_all =
        tray_menu->addAction(QIcon(QStringLiteral(":/images/stop.png")), QStringLiteral("结束所有任务"));
    QAction* about = tray_menu->addAction(QIcon(QStringLiteral(":/images/Tavrin.png")), QStringLiteral("关于"));
    QAction* quit_action = tray_menu->addAction(QIcon(QStringLiteral(":/images/delete.png")), QStringLiteral("退出"));
    connect(open, &QAction::triggered, this, &QWidget::showNormal);
    // Signals connected to signals: the window passes the request on without a slot of its own.
    connect(start_all, &QAction::triggered, this, &ViewMainWindow::start_all_requested);
    connect(stop_all, &QAction::triggered, this, &ViewMainWindow::stop_all_requested);
    connect(about, &QAction::triggered, this, &ViewMainWindow::on_action_about);
    connect(quit_action, &QAction::triggered, this, &ViewMainWindow::quit);
    tray_icon = new QSystemTrayIcon(QIcon(QStringLiteral(":/images/Tavrin.png")), this);
    tray_icon->setToolTip(QStringLiteral("Tavrin"));
    tray_icon->setContextMenu(tray_menu);
    connect(tray_icon, &QSystemTrayIcon::activated, this, &ViewMainWindow::on_tray_activate);
    tray_icon->show();
}

void ViewMainWindow::on_tray_activate(QSystemTrayIcon::ActivationReason reason)
{
    // Other reasons, such as a single click, are ignored. showNormal() also brings back a
    // minimized window.
    if (reason == QSystemTrayIcon::DoubleClick) showNormal();
}

}  // namespace tavrin
