#pragma once
// The PB collector: hands the condition rows to the broker's client.
#include "collectors/pb/pb_transfer.h"
#include "model/filter.h"

namespace tavrin {

class FilterPB : public Filter {
    TAVRIN_RECORD(FilterPB)
public:
    void run(const RunArgs& args) override;
};

}  // namespace tavrin
