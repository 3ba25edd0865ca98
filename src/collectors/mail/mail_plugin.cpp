/*
 * Opens a shared library, looks up its exported factory and wraps it as a function that makes mail
 * stores. An empty path, a missing file and a failed load all give an empty function, so the
 * caller must test the result before calling it.
 */
#include "collectors/mail/mail_plugin.h"

#include <filesystem>

#include "platform/dynlib.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

MailStoreClass load_module(const std::string& module_path)
{
    if (module_path.empty()) return {};
    std::error_code ec;
    if (!fs::is_regular_file(app_path(module_path), ec)) return {};
    try {
        std::string error;
        void* lib = platform::open_library(app_file(module_path), error);
        if (!lib) throw Error(error);
        auto factory = reinterpret_cast<MailStoreFactoryFn>(platform::find_symbol(lib, mail_store_factory_symbol));
        if (!factory) throw Error(format("插件中没有MailStore：{}", module_path));
        TLOG_INFO(format("加载插件成功: {module_path}", module_path));
        // the library stays loaded for the life of the process: its code backs every store it made
        return [factory](long long index, const std::string& mail_path, const Mail* mail) {
            // The unique_ptr takes over the store. The path pointer lasts only for this call.
            return std::unique_ptr<MailStoreInterface>(factory(index, mail_path.c_str(), mail));
        };
    } catch (const std::exception& e) {
        TLOG_DEBUG(make_exception_str(e));
        return {};
    }
}

}  // namespace tavrin
