/*
 * Registers the data-masking task kind with its labels, its menu place, the record classes its
 * stored tasks consist of and a factory for its default filter. No masking happens here.
 */
#include "collectors/data_mask/data_mask_kind.h"

#include "collectors/data_mask/data_mask.h"
#include "model/task_kind.h"

namespace tavrin {

void register_kind_data_mask()
{
    register_task_kind({
        .type = TaskTypeDataMask,
        .key = TAVRIN_KIND_KEY("DataMask"),
        .text = "数据混淆任务",
        .icon = ":/images/data_mask.png",
        .toolbar_label = " DataMix",
        .basic_menu_group = 2,
        .register_records =
            [](ClassMap& map) {
                // Nested records need adding too: a condition row holds a deep-mask record, which
                // in turn holds the fake products.
                add_record_class<FilterDataMask>(map);
                add_record_class<ConditionDataMask>(map);
                add_record_class<ConditionDataMaskDeepMask>(map);
                add_record_class<FakeProduct>(map);
                add_record_class<DataMask>(map);
            },
        .default_filter = [] { return std::make_shared<FilterDataMask>(); },
    });
}

}  // namespace tavrin
