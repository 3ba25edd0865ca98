#include "collectors/ta/ta_kind.h"

#include "model/task_kind.h"

namespace tavrin {

// The kind is listed and its tasks are kept; its collector and dialog are not built yet.
void register_kind_ta()
{
    TaskKind k;
    k.type = TaskTypeTA;
    k.key = "TA";
    k.text = "TA任务";
    k.icon = ":/images/pb_task.png";
    k.toolbar_label = " 连接TA";
    register_task_kind(std::move(k));
}

}  // namespace tavrin
