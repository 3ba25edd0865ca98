#pragma once
// Helpers shared by the collectors: keyword tests on names, input discovery, dates in names,
// and the loading of the mail-store plug-in.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

class MailStore;

// False when a dismiss key is contained in the name, else true when a key is.
bool match_key(const std::string& name, const std::vector<std::string>& keys,
               const std::vector<std::string>& dismiss_keys);

// Pairs of (folder, file name) of the matching files, in the order the file system lists them.
std::vector<std::pair<std::string, std::string>> get_file_from_path(const std::string& path,
                                                                    const std::vector<std::string>& keys,
                                                                    const std::vector<std::string>& dismiss_keys,
                                                                    bool sub_folder);

// The first date found in the text as eight digits (YYYYMMDD), or empty text.
std::string match_date(const std::string& text);

// A plug-in's way of making mail stores: constructs one store per call.
using MailStoreClass = std::function<std::unique_ptr<MailStore>()>;
// The exported factory a plug-in provides: returns a new store, owned by the caller.
using MailStoreFactoryFn = MailStore* (*)();
inline constexpr const char* mail_store_factory_symbol = "tavrin_create_mail_store";

// Loads a plug-in and gives its mail-store class, or an empty function.
MailStoreClass load_module(const std::string& module_path);

}  // namespace tavrin
