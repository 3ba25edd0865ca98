#pragma once
// The DB task dialog.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include "collectors/db/db_client.h"

#include "gui/task_dialog.h"
#include "gui/task_dialog_controller.h"

namespace tavrin {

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

// Makes the DB dialog available to the main window.
void register_dialog_db();

}  // namespace tavrin
