// The DBF reader: every record of whatever table the bytes describe.
#include <cstdint>

#include "formats/dbf.h"
#include "fuzz_util.h"

// Writes the bytes to a file, opens it as a table and reads its records into one reused object.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = tavrin::fuzz::input_file(data, size, "input.dbf");
    try {
        tavrin::DbfTable table = tavrin::DbfTable::open(path);
        tavrin::DbfRecord record;
        for (size_t i = 0; i < table.record_count() && i < 10000; ++i) {
            // A record that throws does not keep the next from being read.
            try {
                table.read(i, record);
            } catch (const std::exception&) {}
        }
    } catch (const std::exception&) {}
    return 0;
}
