#pragma once
// The UFX task dialog: the operator's login, the query kinds, the implementation type (by
// asset unit or by capital account, each with its own condition columns) and the files.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include "gui/task_dialog.h"
#include "gui/task_dialog_controller.h"

namespace tavrin {

class TabUFXBasic : public QWidget {
    Q_OBJECT
public:
    explicit TabUFXBasic(QWidget* parent = nullptr);
    QGroupBox* grpBxBasic;
    QLabel* lblOperatorNo;
    QLineEdit* lnEdtOperatorNo;
    QLabel* lblPassword;
    QLineEdit* lnEdtPassword;
};

class TabUFXAdvanced : public QWidget {
    Q_OBJECT
public:
    explicit TabUFXAdvanced(QWidget* parent = nullptr);
    InterfaceTypeGroup* types;
    QGroupBox* grpBxAccountOrAsset;
    QRadioButton* rdBtnAsset;
    QRadioButton* rdBtnAccount;
    QButtonGroup* btnGrpAccountOrAsset;
    QueryFileGroup* files;
};

class ViewTaskDetailUFX : public ViewTaskDetail {
    Q_OBJECT
public:
    explicit ViewTaskDetailUFX(QWidget* parent = nullptr);
    TabUFXBasic* ufx_basic;
    TabUFXAdvanced* advanced_tab;

    void unpack_task(const Task& task) override;
    void pack_task(Task& task) override;
    // The condition columns and row class of an implementation type (1 asset unit, 2 account).
    void set_condition_type(int type);

public slots:
    void accept() override;
    // Shows the start-day setting while 历史成交 is ticked.
    void interface_type_changed();
    // A click on an implementation type: its columns, and an empty table.
    void account_asset_change(int id);
};

class ControlTaskDetailUFX : public ControlTaskDetail {
public:
    using ControlTaskDetail::ControlTaskDetail;
    void init_new_task() override;
};

void register_dialog_ufx();

}  // namespace tavrin
