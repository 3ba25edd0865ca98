// Mail messages: the MIME parse, the attachments (whole and damaged) and TNEF containers.
#include <cstdint>
#include <string>

#include "collectors/mail/mail_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        tavrin::Mail mail(bytes);
        mail.get_attachment();
        mail.damaged_attachments();
    } catch (const std::exception&) {}
    try {
        tavrin::tnef_attachments(bytes);
    } catch (const std::exception&) {}
    return 0;
}
