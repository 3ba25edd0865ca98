#pragma once
// 讯投 and 金证: stored and read back; their conversions are not built yet.
#include "collectors/pb/pb_transfer.h"

namespace tavrin {

class PBTransferXT : public PBTransfer {
    TAVRIN_RECORD(PBTransferXT)
public:
    PBTransferXT() { broker_type = BrokerTypeXT; }
    void run(const std::vector<ConditionPBPtr>& conditions) override;
};
class PBTransferJZ : public PBTransfer {
    TAVRIN_RECORD(PBTransferJZ)
public:
    PBTransferJZ() { broker_type = BrokerTypeJZ; }
    void run(const std::vector<ConditionPBPtr>& conditions) override;
};

}  // namespace tavrin
