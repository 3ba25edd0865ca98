/*
 * Describes the UFX task kind to the registry: its stored type number, key, display texts, record
 * classes and a filter factory.
 */
#include "collectors/ufx/ufx_kind.h"

#include "collectors/ufx/filter_ufx.h"
#include "collectors/ufx/ufx_client.h"
#include "model/task_kind.h"

namespace tavrin {

void register_kind_ufx()
{
    // Each call of default_filter builds a new FilterUFX, so two callers never share one.
    register_task_kind({
        .type = TaskTypeUFX,
        .key = TAVRIN_KIND_KEY("UFX"),
        .text = "UFX任务",
        .icon = ":/images/pb_task.png",
        .toolbar_label = " 连接UFX",
        .register_records =
            [](ClassMap& map) {
                add_record_class<FilterUFX>(map);
                add_record_class<UFXClient>(map);
                add_record_class<ConditionUFXAsset>(map);
                add_record_class<ConditionUFXAccount>(map);
            },
        .default_filter = [] { return std::make_shared<FilterUFX>(); },
    });
}

}  // namespace tavrin
