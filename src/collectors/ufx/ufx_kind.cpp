#include "collectors/ufx/ufx_kind.h"

#include "model/task_kind.h"

namespace tavrin {

// The kind is listed and its tasks are kept; its collector and dialog are not built yet.
void register_kind_ufx()
{
    register_task_kind({
        .type = TaskTypeUFX,
        .key = "UFX",
        .text = "UFX任务",
        .icon = ":/images/pb_task.png",
        .toolbar_label = " 连接UFX",
    });
}

}  // namespace tavrin
