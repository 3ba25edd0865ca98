// JSON read with scalars as written: the record lists and members the services answer with.
#include <cstdint>
#include <string_view>

#include "util/json_raw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& path : {std::vector<std::string>{"data", "list"}, std::vector<std::string>{"RESULTSET"}}) {
        try {
            tavrin::raw_records(text, path);
        } catch (const std::exception&) {}
    }
    try {
        tavrin::raw_member(text, {"data", "token"});
    } catch (const std::exception&) {}
    return 0;
}
