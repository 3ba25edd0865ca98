#include "collectors/eqd/eqd_kind.h"

#include "model/task_kind.h"

namespace tavrin {

// The kind is listed and its tasks are kept; its collector and dialog are not built yet.
void register_kind_eqd()
{
    TaskKind k;
    k.type = TaskTypeEQD;
    k.key = "EQD";
    k.text = "EQD任务";
    k.icon = ":/images/pb_task.png";
    k.toolbar_label = " 连接EQD";
    register_task_kind(std::move(k));
}

}  // namespace tavrin
