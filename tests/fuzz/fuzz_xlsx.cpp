// The newer workbook reader, and masking of newer workbooks.
#include <cstdint>

#include "collectors/data_mask/data_mask.h"
#include "formats/xlsx_reader.h"
#include "fuzz_util.h"

// Puts the input in a scratch file, reads up to eight of its sheets, then masks that same file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = tavrin::fuzz::input_file(data, size, "input.xlsx");
    try {
        tavrin::XlsxReader reader(path);
        for (size_t i = 0; i < reader.sheet_names().size() && i < 8; ++i) reader.sheet(i);
    } catch (const std::exception&) {}
    // A separate try, so masking runs even when the reader has thrown.
    try {
        tavrin::DataMask().transfer_xlsx(path, path + ".out.xlsx", {"甲银行", "Bank"});
    } catch (const std::exception&) {}
    return 0;
}
