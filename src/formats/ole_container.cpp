/*
 * Reads and writes legacy workbooks through two functions looked up in a separate module, turning
 * their result codes into Error. Each function pointer is a local static: the lookup runs on first
 * use, and runs again on the next call if it threw.
 */
#include "formats/ole_container.h"

#include "util/exception.h"
#include "util/log.h"
#include "util/module.h"
#include "util/text.h"

namespace tavrin {

namespace {

void debug_log(const char* text) { TLOG_DEBUG(text); }

}  // namespace

std::string read_ole_workbook(const std::string& path)
{
    std::string data;
    static const auto read = module_entry<ole_module::ReadFn>(TAVRIN_OLE_MODULE, ole_module::read_symbol);
    switch (read(path.c_str(), &data, debug_log)) {
    case ole_module::Ok: return data;
    case ole_module::CannotOpen: throw Error(format("无法打开文件：{}", path));
    case ole_module::NoWorkbook: throw Error(format("文件中没有工作簿：{}", path));
    // NotAContainer ends here, as does any unexpected code.
    default: throw Error(format("不是Excel文件：{}", path));
    }
}

void write_ole_workbook(const std::string& path, const std::vector<std::string_view>& pieces)
{
    static const auto write = module_entry<ole_module::WriteFn>(TAVRIN_OLE_MODULE, ole_module::write_symbol);
    if (write(path.c_str(), pieces.data(), pieces.size(), debug_log) != ole_module::Ok)
        throw Error(format("无法写入文件：{}", path));
}

}  // namespace tavrin
