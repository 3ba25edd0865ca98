// Valuation tables: the strict reading of a workbook, the tree of subjects and the securities.
#include <cstdint>
#include <filesystem>
#include <string>

#include "collectors/data_mask/vtable_parser.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = tavrin::fuzz::input_file(data, size, "估值表_20210127.xlsx");
    const std::filesystem::path file(path);
    try {
        tavrin::VTableParser parser(file.parent_path().string(), file.filename().string());
        parser.make_tree();
        parser.analysis_asset();
    } catch (const std::exception&) {}
    return 0;
}
