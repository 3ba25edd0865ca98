#include "formats/xlsx_writer.h"

#include <xlsxwriter.h>

#include <filesystem>

#include "util/exception.h"
#include "util/fs.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Writes the sheets through a temporary file renamed into place; `write_cell` writes one
// cell and gives libxlsxwriter's result. A fixed creation time keeps the bytes reproducible.
template <class Sheet, class WriteCell>
void write_sheets(const std::string& path, const std::vector<Sheet>& sheets, bool fixed_time, WriteCell write_cell)
{
    const fs::path target = fs_path(path);
    const fs::path temp = temp_path_for(target);
    const std::string temp_text = path_text(temp);
    lxw_workbook* wb = workbook_new(temp_text.c_str());
    if (!wb) throw Error(format("无法创建文件：{}", path));
    auto fail = [&](const std::string& why) {
        workbook_close(wb);
        std::error_code ec;
        fs::remove(temp, ec);
        throw Error(format("保存文件失败：{}：{}", path, why));
    };
    lxw_doc_properties properties{};
    if (fixed_time) {
        properties.created = 946684800;  // 2000-01-01
        workbook_set_properties(wb, &properties);
    }
    for (const auto& sheet : sheets) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.name.c_str());
        if (!ws) fail(format("工作表名称无效：{}", sheet.name));
        for (size_t r = 0; r < sheet.rows.size(); ++r)
            for (size_t c = 0; c < sheet.rows[r].size(); ++c) {
                lxw_error e = write_cell(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), sheet.rows[r][c]);
                if (e != LXW_NO_ERROR) fail(lxw_strerror(e));
            }
    }
    lxw_error closed = workbook_close(wb);
    if (closed != LXW_NO_ERROR) {
        std::error_code ec;
        fs::remove(temp, ec);
        throw Error(format("保存文件失败：{}：{}", path, lxw_strerror(closed)));
    }
    std::error_code ec;
    if (!commit_temp_file(temp, target, ec)) throw Error(format("保存文件失败：{}：{}", path, ec.message()));
}

}  // namespace

void write_xlsx(const std::string& path, const std::vector<XlsxSheet>& sheets)
{
    write_sheets(path, sheets, false, [](lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, const std::string& text) {
        return text.empty() ? LXW_NO_ERROR : worksheet_write_string(ws, r, c, text.c_str(), nullptr);
    });
}

void write_xlsx_values(const std::string& path, const std::vector<XlsxValueSheet>& sheets)
{
    write_sheets(path, sheets, true, [](lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, const CellValue& v) {
        if (const auto* s = std::get_if<std::string>(&v))
            return s->empty() ? LXW_NO_ERROR : worksheet_write_string(ws, r, c, s->c_str(), nullptr);
        if (const auto* d = std::get_if<double>(&v)) return worksheet_write_number(ws, r, c, *d, nullptr);
        return LXW_NO_ERROR;
    });
}

}  // namespace tavrin
