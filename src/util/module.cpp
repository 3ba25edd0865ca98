/*
 * Resolves a symbol in a library beside the executable, opening the library on first request and
 * taking its handle from a process-wide table afterwards.
 */
#include "util/module.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/dynlib.h"
#include "platform/process.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/text.h"

namespace tavrin {

void* module_symbol(const std::string& file_name, const char* symbol)
{
    static std::mutex mutex;
    static std::map<std::string, void*> loaded;
    const std::string path = path_text(fs_path(platform::executable_path()).parent_path() / fs_path(file_name));
    void* lib = nullptr;
    {
        std::lock_guard lock(mutex);
        // The entry is made before the open, so a failed open leaves it null and a later call for
        // the same name tries again.
        void*& slot = loaded[file_name];
        if (!slot) {
            std::string error;
            slot = platform::open_library(path, error);
            if (!slot) throw Error(format("无法加载模块：{}：{}", path, error));
        }
        lib = slot;
    }
    void* address = platform::find_symbol(lib, symbol);
    if (!address) throw Error(format("无法加载模块：{}：缺少{}", path, symbol));
    return address;
}

}  // namespace tavrin
