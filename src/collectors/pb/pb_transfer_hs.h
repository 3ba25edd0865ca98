#pragma once
// The 恒生 broker's client: its DBF exports of deals, holdings and funds.
#include "collectors/pb/pb_transfer.h"

namespace tavrin {

class PBTransferHS : public PBTransfer {
    TAVRIN_RECORD(PBTransferHS)
public:
    void run(const std::vector<ConditionPBPtr>& conditions) override;

    // Each writes the file's output lines (made by `lines`) to `out`; a file that yields
    // nothing leaves `out` as it was. False when the file could not be read ("不支持的格式！").
    bool transfer_trealdeal(const std::string& path, const ConditionPB& row, PBLineMaker& lines, PBOutput& out);
    bool transfer_cc(const std::string& path, const ConditionPB& row, PBLineMaker& lines, PBOutput& out);
    bool transfer_zj(const std::string& path, const ConditionPB& row, PBLineMaker& lines, PBOutput& out);
};

}  // namespace tavrin
