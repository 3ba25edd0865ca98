#pragma once
// 中金IMS: GB18030 text with "|" between fields, files named exactly; canceled and stateless
// deals dropped, values translated by the "IMS.<column>" sections, output under the columns
// of "IMS.FieldMap".
#include "collectors/pb/pb_transfer.h"
#include "collectors/pb/pb_transfer_table.h"

namespace tavrin {

class PBTransferIMS : public PBTransfer {
    TAVRIN_RECORD(PBTransferIMS)
public:
    PBTransferIMS() { broker_type = BrokerTypeIMS; }
    void run(const std::vector<ConditionPBPtr>& conditions) override;
    // Converts one input file for a row. A file that cannot be read gives "不支持的格式！" and
    // no output; a missing file, a missing section or an unwritable output is an Error.
    void transfer(const std::string& path, const ConditionPB& row, PBOutputsOfCall& outputs);
};

}  // namespace tavrin
