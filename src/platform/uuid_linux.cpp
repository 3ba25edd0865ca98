/*
 * Asks libuuid for a time-based UUID and returns it as 36 lower-case characters.
 */
#include "platform/uuid.h"

#include <uuid/uuid.h>

namespace tavrin::platform {

std::string new_time_uuid()
{
    uuid_t id;
    uuid_generate_time(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return std::string(text, 36);
}

}  // namespace tavrin::platform
