#pragma once
// The plug-in that replaces a Mail task's store: a shared library exporting
// `tavrin_create_mail_store`, which returns a new object of a class derived from MailStore.
#include <functional>
#include <memory>
#include <string>

#include "collectors/mail/mail_store.h"

namespace tavrin {

// A plug-in's way of making mail stores: constructs one store per call.
using MailStoreClass = std::function<std::unique_ptr<MailStore>()>;
// The exported factory a plug-in provides: returns a new store, owned by the caller.
using MailStoreFactoryFn = MailStore* (*)();
inline constexpr const char* mail_store_factory_symbol = "tavrin_create_mail_store";

// Loads a plug-in and gives its mail-store class, or an empty function.
MailStoreClass load_module(const std::string& module_path);

}  // namespace tavrin
