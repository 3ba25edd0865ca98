#include "formats/xlsx_writer.h"

#include <filesystem>

#include "util/exception.h"
#include "util/fs.h"
#include "util/module.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Writes through a temporary file renamed into place; `write` is the module's entry for the
// kind of sheets.
template <class Sheet>
void write_sheets(const std::string& path, const std::vector<Sheet>& sheets, const char* symbol)
{
    // each kind of sheets has its one entry point, looked up once
    static const auto write = module_entry<xlsx_module::WriteFn<Sheet>>(TAVRIN_XLSX_MODULE, symbol);
    const fs::path target = fs_path(path);
    const fs::path temp = temp_path_for(target);
    std::string why;
    const int result = write(path_text(temp).c_str(), &sheets, &why);
    std::error_code ec;
    if (result != xlsx_module::Ok) fs::remove(temp, ec);
    switch (result) {
    case xlsx_module::Ok: break;
    case xlsx_module::CannotCreate: throw Error(format("无法创建文件：{}", path));
    case xlsx_module::BadSheetName:
        throw Error(format("保存文件失败：{}：{}", path, format("工作表名称无效：{}", why)));
    default: throw Error(format("保存文件失败：{}：{}", path, why));
    }
    if (!commit_temp_file(temp, target, ec)) throw Error(format("保存文件失败：{}：{}", path, ec.message()));
}

}  // namespace

void write_xlsx(const std::string& path, const std::vector<XlsxSheet>& sheets)
{
    write_sheets(path, sheets, xlsx_module::write_text_symbol);
}

void write_xlsx_values(const std::string& path, const std::vector<XlsxValueSheet>& sheets)
{
    write_sheets(path, sheets, xlsx_module::write_values_symbol);
}

}  // namespace tavrin
