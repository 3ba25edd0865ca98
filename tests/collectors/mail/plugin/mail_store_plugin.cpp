// A mail-store plug-in as an operator would ship one.
#include "collectors/mail/mail_store.h"

namespace {
class PluginMailStore : public tavrin::MailStore {};
}  // namespace

extern "C" __attribute__((visibility("default"))) tavrin::MailStore* tavrin_create_mail_store()
{
    return new PluginMailStore;
}
