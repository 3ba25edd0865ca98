#include "collectors/cstp/filter_cstp.h"

#include <algorithm>
#include <filesystem>

#include "formats/xlsx_writer.h"
#include "platform/local_time.h"
#include "util/codec.h"
#include "util/csv_reader.h"
#include "util/exception.h"
#include "util/file_discovery.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

const FieldTable& FilterCSTP::field_table()
{
    static const FieldTable t = Fields<FilterCSTP>()
                                    .text("name", &FilterCSTP::name)
                                    .text("input_path", &FilterCSTP::input_path)
                                    .text("output_path", &FilterCSTP::output_path)
                                    .text("output_file", &FilterCSTP::output_file)
                                    .boolean("add_date_suffix", &FilterCSTP::add_date_suffix);
    return t;
}

void FilterCSTP::run(const RunArgs&)
{
    TLOG_INFO("CSTP任务" + name + "开始！");
    if (input_path.empty()) {
        TLOG_ERROR("请配置CSTP路径！");
        return;
    }
    workbooks_.clear();
    // without its whole input folder nothing is written, so that no output passes for complete
    try {
        check_input_folder(input_path);
    } catch (const InputFolderError& e) {
        TLOG_ERROR(e.what());
        return;
    }
    std::error_code ec;
    for (fs::directory_iterator it(app_path(input_path), ec), end; !ec && it != end; it.increment(ec))
        deal_one(path_text(it->path().filename()));
    if (ec) {
        TLOG_ERROR(format("输入文件夹无法读取：{}", app_file(input_path)));
        return;
    }
    save_result();
    TLOG_INFO("CSTP任务" + name + "结束！");
}

bool FilterCSTP::deal_one(const std::string& file_name)
{
    const fs::path path = app_path(input_path) / fs_path(file_name);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    // the sheet: the file name less its first five and last four characters (CSTP_ and .csv)
    const std::u16string wide = fs_path(file_name).u16string();
    std::string sheet_name;
    if (wide.size() > 9) sheet_name = path_text(fs::path(wide.substr(5, wide.size() - 9)));
    auto rows = read_csv_file(path_text(path), "GB18030");
    if (rows.empty()) return true;
    const std::vector<std::string>& header = rows.front();
    size_t account_col = header.size();
    for (size_t i = 0; i < header.size(); ++i)
        if (header[i] == cstp_account_column) account_col = i;
    if (account_col == header.size()) return true;  // no account column: the file adds nothing
    for (size_t r = 1; r < rows.size(); ++r) {
        const auto& line = rows[r];
        if (line.size() == 1 && line[0].empty()) continue;  // an empty line
        const std::string account = account_col < line.size() ? line[account_col] : std::string();
        auto wb = std::find_if(workbooks_.begin(), workbooks_.end(), [&](const auto& w) { return w.first == account; });
        if (wb == workbooks_.end()) {
            workbooks_.emplace_back(account, Workbook{});
            wb = std::prev(workbooks_.end());
        }
        auto& sheets = wb->second.sheets;
        auto sheet = std::find_if(sheets.begin(), sheets.end(), [&](const Sheet& s) { return s.name == sheet_name; });
        if (sheet == sheets.end()) {
            sheets.push_back(Sheet{sheet_name, {header}});
            sheet = std::prev(sheets.end());
        }
        sheet->rows.push_back(line);
    }
    return true;
}

std::string FilterCSTP::workbook_name(const std::string& account) const
{
    std::string file = output_file.empty() ? account : output_file + "-" + account;
    if (add_date_suffix) file += "-[" + platform::local_time_text("%Y-%m-%d") + "].xlsx";
    else file += ".xlsx";
    return file;
}

namespace {

// Workbook sheet names are at most 31 characters and unique regardless of case: a longer
// name is cut, and a name already taken gets a number (Sheet, Sheet1, ...).
void unique_sheet_names(std::vector<XlsxSheet>& sheets)
{
    // the length is counted in UTF-16 units, as the workbook counts it
    std::vector<std::u16string> taken;
    for (auto& sheet : sheets) {
        const std::u16string base = utf8_to_utf16(sheet.name).substr(0, 31);
        std::u16string name = base;
        for (int n = 1; std::any_of(taken.begin(), taken.end(),
                                    [&](const std::u16string& t) { return equal_ignoring_case(t, name); });
             ++n) {
            const std::u16string number = utf8_to_utf16(std::to_string(n));
            name = base.substr(0, 31 - number.size()) + number;
        }
        taken.push_back(name);
        sheet.name = utf16_to_utf8(name);
    }
}

}  // namespace

void FilterCSTP::save_result()
{
    for (const auto& [account, workbook] : workbooks_) {
        if (account.empty()) continue;  // lines without an account are not saved
        std::vector<XlsxSheet> sheets;
        // each new sheet stands before the older ones; the initial empty "Sheet" comes last
        for (auto it = workbook.sheets.rbegin(); it != workbook.sheets.rend(); ++it)
            sheets.push_back(XlsxSheet{it->name, it->rows});
        sheets.push_back(XlsxSheet{"Sheet", {}});
        unique_sheet_names(sheets);
        // an account whose name cannot be a file name is skipped; the other accounts are written
        if (account.find_first_of("/\\:*?\"<>|") != std::string::npos || has_control_character(account)) {
            TLOG_ERROR(format("账户名称不能用作文件名，未保存：{}", account));
            continue;
        }
        const std::string path = path_text(app_path(output_path) / fs_path(workbook_name(account)));
        try {
            write_xlsx(path, sheets);
        } catch (const std::exception& e) {
            TLOG_ERROR(format("保存文件失败：{}", path));
            TLOG_DEBUG(make_exception_str(e));
            continue;
        }
        TLOG_INFO(format("保存文件：{}", path));
    }
}

}  // namespace tavrin
