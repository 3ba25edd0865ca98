/*
 * Registers the EQD task kind under TaskTypeEQD: its labels and icon, the record classes it adds
 * to a class map, and a default_filter that makes a new FilterEQD on each call.
 */
#include "collectors/eqd/eqd_kind.h"

#include "collectors/eqd/eqd_client.h"
#include "collectors/eqd/filter_eqd.h"
#include "model/task_kind.h"

namespace tavrin {

void register_kind_eqd()
{
    register_task_kind({
        .type = TaskTypeEQD,
        .key = TAVRIN_KIND_KEY("EQD"),
        .text = "EQD任务",
        .icon = ":/images/pb_task.png",
        .toolbar_label = " 连接EQD",
        .register_records =
            [](ClassMap& map) {
                add_record_class<FilterEQD>(map);
                add_record_class<EQDClient>(map);
                add_record_class<ConditionEQD>(map);
            },
        .default_filter = [] { return std::make_shared<FilterEQD>(); },
    });
}

}  // namespace tavrin
