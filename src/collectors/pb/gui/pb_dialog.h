#pragma once
// The PB task dialog.
#include <QComboBox>

#include "gui/task_dialog.h"
#include "gui/task_dialog_controller.h"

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

// Makes the PB dialog available to the main window.
void register_dialog_pb();

}  // namespace tavrin
