// UFX answer packs: every value of every data set read by every type.
#include <cstdint>
#include <string>

#include "collectors/ufx/t2sdk.h"

// Opens the input as a pack and walks at most 16 data sets of 1000 rows, asking for six fixed
// names as four types; the caps keep the time for one input bounded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tavrin::t2::Unpacker unpacker;
    if (unpacker.Open(std::string(reinterpret_cast<const char*>(data), size)) != 0) return 0;
    for (int d = 0; d < unpacker.GetDatasetCount() && d < 16; ++d) {
        unpacker.SetCurrentDatasetByIndex(d);
        const int rows = std::min(unpacker.GetRowCount(), 1000);
        for (int r = 0; r < rows; ++r, unpacker.Next())
            for (const char* name : {"ErrorCode", "ErrorMsg", "fund_code", "deal_amount", "price", "side"})
                for (const char* type : {"Str", "Int", "Double", "Char"}) {
                    // Caught per read, so one value that will not convert does not end the walk.
                    try {
                        unpacker.GetByType(type, name);
                    } catch (const std::exception&) {}
                }
    }
    return 0;
}
