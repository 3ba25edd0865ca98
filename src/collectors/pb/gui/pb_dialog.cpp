#include "collectors/pb/gui/pb_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>

#include "collectors/pb/filter_pb.h"
#include "collectors/pb/gui/pb_file_type_delegate.h"
#include "collectors/pb/pb_kind.h"

#include "util/log.h"
#include "util/text.h"

namespace tavrin {

ViewTaskDetailPB::ViewTaskDetailPB(QWidget* parent)
    : ViewTaskDetail(parent, QStringLiteral("PB任务"), QStringLiteral(":/images/pb_task.png"))
{
    QGridLayout* grid = make_basic_tab();
    lnEdtTaskName->setText(QStringLiteral("PB任务"));
    auto* lbl = new QLabel(QStringLiteral("通道类型"), basic_tab);
    lbl->setObjectName(QStringLiteral("lblBrokerName"));
    cmbBxBrokerType = new QComboBox(basic_tab);
    cmbBxBrokerType->setObjectName(QStringLiteral("cmbBxBrokerType"));
    for (const auto& [value, text] : broker_type_phraseology())
        cmbBxBrokerType->addItem(QString::fromStdString(text), value);
    grid->addWidget(lbl, 1, 0);
    grid->addWidget(cmbBxBrokerType, 1, 1);
    task_detail_tab = new TabTaskDetail(this);
    add_tab(task_detail_tab, QStringLiteral("任务明细"));
    call_pattern_tab = new TabCallPattern(this);
    add_tab(call_pattern_tab, QStringLiteral("调度设置"));
    filter_view_header = {{"file_type", "类型", DelegateKind::None,
                           [](QObject* p) -> QItemDelegate* { return new ConditionDelegatePBFileType(p); },
                           ConditionDelegatePBFileType::get_display},
                          {"field_filter", "过滤条件", DelegateKind::None},
                          {"input_file", "输入文件", DelegateKind::None},
                          {"input_path", "输入路径", DelegateKind::Path},
                          {"output_file", "输出文件", DelegateKind::None},
                          {"output_path", "输出路径", DelegateKind::Path}};
    condition_class = [] { return std::make_shared<ConditionPB>(); };
}

void ViewTaskDetailPB::unpack_task(const Task& task)
{
    TLOG_DEBUG(format("unpack pb task: {}", task.name));
    ViewTaskDetail::unpack_task(task);
    if (!task.filter) {
        TLOG_ERROR(format("PB任务[{}]没有过滤器", task.name));
        return;
    }
    unpack_pb_info(*task.filter);
}

void ViewTaskDetailPB::unpack_pb_info(const Filter& filter)
{
    if (auto client = std::dynamic_pointer_cast<PBTransfer>(filter.client)) {
        int at = cmbBxBrokerType->findData(client->broker_type);
        if (at >= 0) cmbBxBrokerType->setCurrentIndex(at);
    }
}

void ViewTaskDetailPB::pack_task(Task& task)
{
    TLOG_DEBUG(format("pack pb task: {}", task.name));
    if (!task.filter) task.filter = std::make_shared<FilterPB>();
    ViewTaskDetail::pack_task(task);
    task.filter->name = lnEdtTaskName->text().toStdString();
    pack_pb_info(*task.filter);
}

void ViewTaskDetailPB::pack_pb_info(Filter& filter)
{
    const int broker = cmbBxBrokerType->currentData().toInt();
    auto client = std::dynamic_pointer_cast<PBTransfer>(filter.client);
    // a client whose broker did not change is kept as it is
    if (!client || client->broker_type != broker) {
        client = broker_type_map(broker);
        client->broker_type = broker;
        filter.client = client;
    }
}

void ControlTaskDetailPB::init_new_task()
{
    task->name = "PB任务";
    task->type = TaskTypePB;
    task->filter = std::make_shared<FilterPB>();
}

void register_dialog_pb() { register_task_dialog<ViewTaskDetailPB, ControlTaskDetailPB>(TaskTypePB); }

}  // namespace tavrin
