#pragma once
// 金证: workbook exports whose records carry their business date (业务日期), which must be
// today; header rows are found by their 业务日期 cell, and the source columns are written as
// they stand. Each input file writes its row's output.
#include "collectors/pb/pb_transfer.h"
#include "collectors/pb/pb_transfer_table.h"

namespace tavrin {

class PBTransferJZ : public PBTransfer {
    TAVRIN_RECORD(PBTransferJZ)
public:
    PBTransferJZ() { broker_type = BrokerTypeJZ; }
    void run(const std::vector<ConditionPBPtr>& conditions) override;
    // Converts one workbook for a row; false (logged) when it could not.
    bool transfer(const std::string& path, const ConditionPB& row, PBOutputsOfCall& outputs);
};

}  // namespace tavrin
