#include "collectors/ufx/ufx_kind.h"

#include "model/task_kind.h"

namespace tavrin {

// The kind is listed and its tasks are kept; its collector and dialog are not built yet.
void register_kind_ufx()
{
    TaskKind k;
    k.type = TaskTypeUFX;
    k.key = "UFX";
    k.text = "UFX任务";
    k.icon = ":/images/pb_task.png";
    k.toolbar_label = " 连接UFX";
    register_task_kind(std::move(k));
}

}  // namespace tavrin
