#include "collectors/cstp/cstp_kind.h"

#include "collectors/cstp/filter_cstp.h"
#include "model/task_kind.h"

namespace tavrin {

void register_kind_cstp()
{
    TaskKind k;
    k.type = TaskTypeCSTP;
    k.key = "CSTP";
    k.text = "CSTP任务";
    k.icon = ":/images/pb_task.png";
    k.toolbar_label = " 连接CSTP";
    k.register_records = [](ClassMap& map) { add_record_class<FilterCSTP>(map); };
    k.default_filter = [] { return std::make_shared<FilterCSTP>(); };
    register_task_kind(std::move(k));
}

}  // namespace tavrin
