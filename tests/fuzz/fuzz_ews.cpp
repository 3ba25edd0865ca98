// Exchange answers: the SOAP envelopes of FindFolder, FindItem and GetItem, read as the mailbox
// scan reads them.
#include <pugixml.hpp>

#include <cstdint>

#include "collectors/mail/mail_client_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pugi::xml_document answer;
    if (!answer.load_buffer(data, size)) return 0;
    try {
        tavrin::read_find_folder(answer);
    } catch (const std::exception&) {}
    try {
        tavrin::read_find_item(answer);
    } catch (const std::exception&) {}
    try {
        tavrin::read_get_item(answer);
    } catch (const std::exception&) {}
    return 0;
}
