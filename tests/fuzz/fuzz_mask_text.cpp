// Masking of text files: code page choice, line ends, word removal.
#include <cstdint>

#include "collectors/data_mask/data_mask.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const char* name : {"input.csv", "input.html"}) {
        const std::string path = tavrin::fuzz::input_file(data, size, name);
        try {
            tavrin::DataMask().transfer_txt(path, path + ".out", {"甲银行", "乙", ","});
        } catch (const std::exception&) {}
    }
    return 0;
}
