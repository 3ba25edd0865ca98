#include "collectors/data_mask/data_mask_kind.h"

#include "collectors/data_mask/data_mask.h"
#include "model/task_kind.h"

namespace tavrin {

void register_kind_data_mask()
{
    TaskKind k;
    k.type = TaskTypeDataMask;
    k.key = "DataMask";
    k.text = "数据混淆任务";
    k.icon = ":/images/data_mask.png";
    k.toolbar_label = " DataMix";
    k.basic_menu_group = 2;
    k.register_records = [](ClassMap& map) {
        add_record_class<FilterDataMask>(map);
        add_record_class<ConditionDataMask>(map);
        add_record_class<ConditionDataMaskDeepMask>(map);
        add_record_class<FakeProduct>(map);
        add_record_class<DataMask>(map);
    };
    k.default_filter = [] { return std::make_shared<FilterDataMask>(); };
    register_task_kind(std::move(k));
}

}  // namespace tavrin
