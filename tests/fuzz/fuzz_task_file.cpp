// The task file reader: any bytes give tasks or a refusal, never a crash.
#include <cstdint>
#include <string>

#include "collectors/collectors.h"
#include "model/task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = (tavrin::register_collectors(), true);
    (void)registered;
    try {
        auto objects = tavrin::SerializeXML::load(std::string(reinterpret_cast<const char*>(data), size));
        if (objects) {
            auto tasks = tavrin::tasks_of(*objects);
            std::vector<tavrin::RecordPtr> records(tasks.begin(), tasks.end());
            tavrin::SerializeXML::dump(records);  // what was read can be written again
        }
    } catch (const std::exception&) {}
    return 0;
}
