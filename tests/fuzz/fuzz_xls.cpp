// The legacy workbook reader, and masking of legacy workbooks (reader and writer together).
#include <cstdint>

#include "collectors/data_mask/data_mask.h"
#include "formats/xls_reader.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = tavrin::fuzz::input_file(data, size, "input.xls");
    try {
        tavrin::XlsReader reader(path);
        for (size_t i = 0; i < reader.sheet_names().size() && i < 8; ++i) reader.sheet(i);
    } catch (const std::exception&) {}
    try {
        tavrin::DataMask().transfer_xls(path, path + ".out.xls", {"甲银行", "Bank"});
    } catch (const std::exception&) {}
    return 0;
}
