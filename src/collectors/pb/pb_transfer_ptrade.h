#pragma once
// 财通PTrade: comma-separated GB18030 exports with today's date in their names; each input
// file writes its row's output under the columns of "PTRADE.FieldMap".
#include "collectors/pb/pb_transfer.h"
#include "collectors/pb/pb_transfer_table.h"

namespace tavrin {

class PBTransferPTrade : public PBTransfer {
    TAVRIN_RECORD(PBTransferPTrade)
public:
    PBTransferPTrade() { broker_type = BrokerTypePT; }
    void run(const std::vector<ConditionPBPtr>& conditions) override;
    // Converts one input file for a row. A file that cannot be read gives "不支持的格式！" and
    // no output; a missing section or an unwritable output is an Error.
    void transfer(const std::string& path, const ConditionPB& row, PBOutputsOfCall& outputs);
};

}  // namespace tavrin
