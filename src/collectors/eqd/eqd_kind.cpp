#include "collectors/eqd/eqd_kind.h"

#include "model/task_kind.h"

namespace tavrin {

// The kind is listed and its tasks are kept; its collector and dialog are not built yet.
void register_kind_eqd()
{
    register_task_kind({
        .type = TaskTypeEQD,
        .key = "EQD",
        .text = "EQD任务",
        .icon = ":/images/pb_task.png",
        .toolbar_label = " 连接EQD",
    });
}

}  // namespace tavrin
