#include "formats/xlsx_writer.h"

#include <xlsxwriter.h>

#include <filesystem>

#include "util/exception.h"
#include "util/fs.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

void write_xlsx(const std::string& path, const std::vector<XlsxSheet>& sheets)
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
    for (const auto& sheet : sheets) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.name.c_str());
        if (!ws) fail(format("工作表名称无效：{}", sheet.name));
        for (size_t r = 0; r < sheet.rows.size(); ++r)
            for (size_t c = 0; c < sheet.rows[r].size(); ++c) {
                if (sheet.rows[r][c].empty()) continue;
                lxw_error e = worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                                     sheet.rows[r][c].c_str(), nullptr);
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

}  // namespace tavrin
