/*
 * Registers the TA task kind: its stored type, key, label and icon, a callback adding its filter
 * and client record classes to a class map, and a factory giving each caller a new FilterTA.
 */
#include "collectors/ta/ta_kind.h"

#include "collectors/ta/filter_ta.h"
#include "collectors/ta/ta_client.h"
#include "model/task_kind.h"

namespace tavrin {

void register_kind_ta()
{
    register_task_kind({
        .type = TaskTypeTA,
        .key = TAVRIN_KIND_KEY("TA"),
        .text = "TA任务",
        .icon = ":/images/pb_task.png",
        .toolbar_label = " 连接TA",
        .register_records =
            [](ClassMap& map) {
                add_record_class<FilterTA>(map);
                add_record_class<ClientZXTG>(map);
            },
        .default_filter = [] { return std::make_shared<FilterTA>(); },
    });
}

}  // namespace tavrin
