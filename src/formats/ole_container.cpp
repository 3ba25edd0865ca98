#include "formats/ole_container.h"

#include <filesystem>
#include <mutex>

#include "platform/dynlib.h"
#include "platform/process.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace {

struct Module {
    ole_module::ReadFn read = nullptr;
    ole_module::WriteFn write = nullptr;
    std::string error;  // why it could not be loaded
};

void debug_log(const char* text) { TLOG_DEBUG(text); }

// The module beside the running executable, loaded once; it stays loaded for the life of
// the process.
const Module& module()
{
    static const Module m = [] {
        Module out;
        const std::string path =
            path_text(fs_path(platform::executable_path()).parent_path() / fs_path(TAVRIN_OLE_MODULE));
        std::string error;
        void* lib = platform::open_library(path, error);
        if (lib) {
            out.read = reinterpret_cast<ole_module::ReadFn>(platform::find_symbol(lib, ole_module::read_symbol));
            out.write = reinterpret_cast<ole_module::WriteFn>(platform::find_symbol(lib, ole_module::write_symbol));
        }
        if (!out.read || !out.write) out.error = format("无法加载模块：{}：{}", path, lib ? "入口缺失" : error);
        return out;
    }();
    if (!m.error.empty()) throw Error(m.error);
    return m;
}

}  // namespace

std::string read_ole_workbook(const std::string& path)
{
    std::string data;
    switch (module().read(path.c_str(), &data, debug_log)) {
    case ole_module::Ok: return data;
    case ole_module::CannotOpen: throw Error(format("无法打开文件：{}", path));
    case ole_module::NoWorkbook: throw Error(format("文件中没有工作簿：{}", path));
    default: throw Error(format("不是Excel文件：{}", path));
    }
}

void write_ole_workbook(const std::string& path, const std::vector<std::string_view>& pieces)
{
    if (module().write(path.c_str(), pieces.data(), pieces.size(), debug_log) != ole_module::Ok)
        throw Error(format("无法写入文件：{}", path));
}

}  // namespace tavrin
