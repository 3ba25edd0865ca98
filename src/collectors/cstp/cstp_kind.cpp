/*
 * Registers the CSTP task kind: its stored type, key, display texts and icon, with callbacks that
 * add FilterCSTP's record class and make a fresh default filter per call.
 */
#include "collectors/cstp/cstp_kind.h"

#include "collectors/cstp/filter_cstp.h"
#include "model/task_kind.h"

namespace tavrin {

void register_kind_cstp()
{
    register_task_kind({
        .type = TaskTypeCSTP,
        .key = TAVRIN_KIND_KEY("CSTP"),
        .text = "CSTP任务",
        .icon = ":/images/pb_task.png",
        .toolbar_label = " 连接CSTP",
        .register_records = [](ClassMap& map) { add_record_class<FilterCSTP>(map); },
        .default_filter = [] { return std::make_shared<FilterCSTP>(); },
    });
}

}  // namespace tavrin
