#pragma once
// The CSTP task dialog.
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>

#include "gui/task_dialog.h"
#include "gui/task_dialog_controller.h"

namespace tavrin {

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

// Makes the CSTP dialog available to the main window.
void register_dialog_cstp();

}  // namespace tavrin
