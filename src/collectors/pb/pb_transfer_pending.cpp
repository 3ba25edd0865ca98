/*
 * Logs that conversion is not supported for two broker types and converts nothing: both run
 * methods ignore their conditions and pass their broker_type to one shared function.
 */
#include "collectors/pb/pb_transfer_pending.h"

#include "util/log.h"
#include "util/text.h"

namespace tavrin {

const FieldTable& PBTransferXT::field_table() { return PBTransfer::field_table(); }
const FieldTable& PBTransferJZ::field_table() { return PBTransfer::field_table(); }

static void not_built(int broker_type)
{
    TLOG_ERROR(format("暂不支持[{}]的PB文件转换", broker_type_text(broker_type)));
}
void PBTransferXT::run(const std::vector<ConditionPBPtr>&) { not_built(broker_type); }
void PBTransferJZ::run(const std::vector<ConditionPBPtr>&) { not_built(broker_type); }

}  // namespace tavrin
