#pragma once
// The task dialogs of the PB and DB kinds.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include "control/task_detail.h"
#include "model/db/db_client.h"
#include "view/task_detail.h"

namespace tavrin {

class ViewTaskDetailPB : public ViewTaskDetail {
    Q_OBJECT
public:
    explicit ViewTaskDetailPB(QWidget* parent = nullptr);
    QComboBox* cmbBxBrokerType;

    void unpack_task(const Task& task) override;
    void pack_task(Task& task) override;
    void unpack_pb_info(const Filter& filter);
    void pack_pb_info(Filter& filter);
};

class ControlTaskDetailPB : public ControlTaskDetail {
public:
    using ControlTaskDetail::ControlTaskDetail;
    void init_new_task() override;
};

class ViewTaskDetailDB : public ViewTaskDetail {
    Q_OBJECT
public:
    explicit ViewTaskDetailDB(QWidget* parent = nullptr);
    QGroupBox* grpBxBasic;
    QLineEdit* lnEdtServerAddress;
    QComboBox* cmbBxProtoType;
    QLineEdit* lnEdtUser;
    QLineEdit* lnEdtPassword;
    QPushButton* pshBtnTestConnect;
    QCheckBox* chkBxSplitByDate;

    void unpack_task(const Task& task) override;
    void pack_task(Task& task) override;
    void unpack_client(const DBClient& client);
    // A client of the chosen type filled from the widgets; `current` is kept when its type is
    // the chosen one.
    DBClientPtr pack_client(DBClientPtr current);

public slots:
    void accept() override;
    // Tests the connection away from the window's thread; the button shows "测试中" meanwhile.
    void test_connect();

signals:
    void test_finished(bool ok);

private:
    QString test_button_text_;
};

class ControlTaskDetailDB : public ControlTaskDetail {
public:
    using ControlTaskDetail::ControlTaskDetail;
    void init_new_task() override;
};

class ViewTaskDetailCSTP : public ViewTaskDetail {
    Q_OBJECT
public:
    explicit ViewTaskDetailCSTP(QWidget* parent = nullptr);
    QGroupBox* grpBxBasic;
    PathBrowser* lnEdtInputPath;
    QCheckBox* chkBxAddDateSuffix;
    PathBrowser* lnEdtOutputPath;
    QLineEdit* lnEdtOutputFile;

    void unpack_task(const Task& task) override;
    void pack_task(Task& task) override;
};

class ControlTaskDetailCSTP : public ControlTaskDetail {
public:
    using ControlTaskDetail::ControlTaskDetail;
    void init_new_task() override;
};

// Makes the PB, DB and CSTP dialogs available to the main window (kept where already registered).
void register_builtin_task_dialogs();

}  // namespace tavrin
