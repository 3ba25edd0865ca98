#include "collectors/pb/filter_pb.h"

#include "util/exception.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

const FieldTable& FilterPB::field_table() { return Filter::field_table(); }

void FilterPB::run(const RunArgs&)
{
    TLOG_INFO(format("PB任务开始: {}", name));
    auto transfer = std::dynamic_pointer_cast<PBTransfer>(client);
    if (!transfer) throw Error(format("PB任务[{}]没有券商设置", name));
    std::vector<ConditionPBPtr> rows;
    for (const auto& c : filter_conditions)
        if (auto row = std::dynamic_pointer_cast<ConditionPB>(c)) rows.push_back(row);
    transfer->run(rows);
    TLOG_INFO(format("PB任务结束: {}", name));
}

}  // namespace tavrin
