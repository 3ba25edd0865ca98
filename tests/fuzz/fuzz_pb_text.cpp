// The PB brokers' text-table reader: comma-separated and "|" text, decoded or kept in its
// GB18030 bytes, record by record.
#include <cstdint>

#include "collectors/pb/pb_transfer_table.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = tavrin::fuzz::input_file(data, size, "input.txt");
    for (auto form : {tavrin::PBTextReader::Csv, tavrin::PBTextReader::Bars})
        for (const char* charset : {"", "GB18030"})
            for (bool raw : {false, true}) {
                try {
                    tavrin::PBTextReader reader(path, form, charset);
                    if (raw) reader.keep_raw_text();
                    tavrin::PBFieldViews values;
                    for (int n = 0; n < 10000 && reader.next(values); ++n) {
                    }
                } catch (const std::exception&) {
                }
            }
    return 0;
}
