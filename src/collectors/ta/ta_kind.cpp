#include "collectors/ta/ta_kind.h"

#include "model/task_kind.h"

namespace tavrin {

// The kind is listed and its tasks are kept; its collector and dialog are not built yet.
void register_kind_ta()
{
    register_task_kind({
        .type = TaskTypeTA,
        .key = "TA",
        .text = "TA任务",
        .icon = ":/images/pb_task.png",
        .toolbar_label = " 连接TA",
    });
}

}  // namespace tavrin
