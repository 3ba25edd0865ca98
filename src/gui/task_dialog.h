#pragma once
// What the task dialogs share: the dialog skeleton that moves a task into its widgets and
// back, and the ready-made tabs for condition rows, schedule and proxy.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTimeEdit>

#include <string>
#include <vector>

#include "gui/condition_column.h"
#include "gui/shared_widgets.h"
#include "model/task.h"

namespace tavrin {

class ControlTaskDetail;

class TabTaskDetail : public QWidget {
    Q_OBJECT
public:
    explicit TabTaskDetail(QWidget* parent = nullptr);
    QTableView* tblVwFilterCondition;
    QPushButton* pshBtnAddDetail;
    QPushButton* pshBtnDeleteDetail;
    QPushButton* pshBtnCopyDetail;
    QLabel* lblSearchDetail;
    QLineEdit* lnEdtSearchDetail;
    QPushButton* pshBtnSearchNext;
    QPushButton* pshBtnImport;
    FileBrowser* lnEdtImportPath;

    // Selects the first matching cell after the selected one (from the top with `from_top`).
    void search(const QString& text, bool from_top);
};

class TabCallPattern : public QWidget {
    Q_OBJECT
public:
    explicit TabCallPattern(QWidget* parent = nullptr);
    QLabel* lblCallPattern;
    QComboBox* cmbBxRunPattern;
    QLabel* lblInterval;
    QSpinBox* spnBxInterval;
    QLabel* lblStartTime;
    QTimeEdit* tmEdtStartTime;
    QLabel* lblEndTime;
    QTimeEdit* tmEdtEndTime;

public slots:
    void run_pattern_changed(int index);
    void start_end_link();
};

class TabProxy : public QWidget {
    Q_OBJECT
public:
    explicit TabProxy(QWidget* parent = nullptr);
    QCheckBox* chkBxUseProxy;
    QGroupBox* grpBxProxy;
    QLineEdit* lnEdtProxyDomain;
    QLineEdit* lnEdtProxyAddress;
    QLineEdit* lnEdtProxyPort;
    QLineEdit* lnEdtProxyUser;
    QLineEdit* lnEdtProxyPassword;
};

class ViewTaskDetail : public QDialog {
    Q_OBJECT
public:
    // `title`: the kind's dialog title; the tabs are added by the kind's dialog.
    ViewTaskDetail(QWidget* parent, const QString& title, const QString& icon);

    QTabWidget* tabWidget;
    QDialogButtonBox* btnBoxOKCancel;
    QWidget* basic_tab = nullptr;
    QLineEdit* lnEdtTaskName = nullptr;
    TabTaskDetail* task_detail_tab = nullptr;
    TabCallPattern* call_pattern_tab = nullptr;
    TabProxy* proxy_tab = nullptr;
    std::vector<ConditionColumn> filter_view_header;
    ConditionClass condition_class;
    ControlTaskDetail* control = nullptr;
    // Items whose line edit (lnEdt + item) on the basic tab must not be empty.
    std::vector<QString> required_items = {QStringLiteral("TaskName")};

    virtual void unpack_task(const Task& task);
    virtual void pack_task(Task& task);
    void unpack_basic_info(const Task& task);
    void pack_basic_info(Task& task);
    void unpack_task_detail(const Filter* filter);
    void pack_task_detail(Filter* filter);
    void unpack_timer_param(const TimerParam* timer_param);
    void pack_timer_param(Task& task);
    void unpack_proxy(const Task& task);
    void pack_proxy(Task& task);

public slots:
    void accept() override;

protected:
    // The basic tab with the task name row; a kind adds its own rows to the returned layout.
    QGridLayout* make_basic_tab();
    void add_tab(QWidget* tab, const QString& title);
};

}  // namespace tavrin
