#pragma once
// The EQD task dialog: the service's address, time limit and login, the query kinds and the
// file settings.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "gui/task_dialog.h"
#include "gui/task_dialog_controller.h"

namespace tavrin {

class TabEQDAdvanced : public QWidget {
    Q_OBJECT
public:
    explicit TabEQDAdvanced(QWidget* parent = nullptr);
    InterfaceTypeGroup* types;
    QueryFileGroup* files;
};

class ViewTaskDetailEQD : public ViewTaskDetail {
    Q_OBJECT
public:
    explicit ViewTaskDetailEQD(QWidget* parent = nullptr);
    QGroupBox* grpBxBasic;
    QLabel* lblUrl;
    QLineEdit* lnEdtUrl;
    QLabel* lblTimeout;
    QSpinBox* spnBxTimeout;
    QLabel* lblUserName;
    QLineEdit* lnEdtUserName;
    QLabel* lblPassword;
    QLineEdit* lnEdtPassword;
    TabEQDAdvanced* advanced_tab;

    void unpack_task(const Task& task) override;
    void pack_task(Task& task) override;

public slots:
    void accept() override;
    // Shows the start-day setting while 历史成交 is ticked.
    void interface_type_changed();
};

class ControlTaskDetailEQD : public ControlTaskDetail {
public:
    using ControlTaskDetail::ControlTaskDetail;
    void init_new_task() override;
};

void register_dialog_eqd();

}  // namespace tavrin
