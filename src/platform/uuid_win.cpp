/*
 * Gets a UUID from the system's RPC library and prints its fields by hand as lower-case 8-4-4-4-12
 * text.
 */
#include "platform/uuid.h"

#include "platform/win_text.h"

#include <rpc.h>

#include <cstdio>

namespace tavrin::platform {

std::string new_time_uuid()
{
    // sequential UUIDs are the time-based version 1 form
    UUID id;
    ::UuidCreateSequential(&id);
    // 32 hex digits and 4 hyphens make 36 characters, plus the terminator.
    char text[37];
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                  id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return std::string(text, 36);
}

}  // namespace tavrin::platform
