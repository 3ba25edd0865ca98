// The previous generation's task list and condition lines: the part before "#CONDITIONS#" is
// read as the list, the rest by every kind's condition parser.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "legacy_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tavrin::upgrade;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t split = bytes.find("#CONDITIONS#");
    const std::string list = bytes.substr(0, split);
    const std::string conditions = split == std::string::npos ? bytes : bytes.substr(split);
    for (auto parse :
         {parse_task_excute_file, parse_mail_task_excute_file, parse_pb_excute_file, parse_datamix_excute_file}) {
        try {
            parse(conditions);
        } catch (const std::exception&) {}
    }
    first_invalid_utf8(bytes);
    first_invalid_gb18030(bytes);
    xml_fault(bytes);
    const std::string path =
        tavrin::fuzz::input_file(reinterpret_cast<const uint8_t*>(list.data()), list.size(), "NewTask.xml");
    try {
        list_encoding_fault(path);
        std::vector<std::string> messages;
        generate_task_from_xml(path, "NewTask.xml", messages);
    } catch (const std::exception&) {}
    return 0;
}
