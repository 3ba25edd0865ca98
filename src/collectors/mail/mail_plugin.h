#pragma once
// The plug-in that replaces a Mail task's store: a shared library exporting
// `tavrin_create_mail_store` (see mail_store.h), which returns a new store for one mail.
#include <functional>
#include <memory>
#include <string>

#include "collectors/mail/mail_store.h"

namespace tavrin {

// A plug-in's way of making mail stores: one store per call, for the mail's index, a mail
// path (empty) and the mail.
using MailStoreClass =
    std::function<std::unique_ptr<MailStoreInterface>(long long index, const std::string& mail_path, const Mail* mail)>;
// The exported factory a plug-in provides: returns a new store, owned by the caller.
using MailStoreFactoryFn = MailStoreInterface* (*)(long long index, const char* mail_path, const Mail* mail);
inline constexpr const char* mail_store_factory_symbol = "tavrin_create_mail_store";

// Loads a plug-in and gives its mail-store class, or an empty function.
MailStoreClass load_module(const std::string& module_path);

}  // namespace tavrin
