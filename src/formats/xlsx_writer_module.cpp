// The module behind xlsx_writer.cpp: new workbooks through libxlsxwriter.
#include <xlsxwriter.h>

#include <string>
#include <type_traits>
#include <vector>

#include "formats/xlsx_writer.h"
#include "util/module.h"

using namespace tavrin;

namespace {

// Writes the sheets at `path`; `write_cell` writes one cell and gives libxlsxwriter's result.
template <class Sheet, class WriteCell>
int write_sheets(const char* path, const std::vector<Sheet>& sheets, std::string* why, WriteCell write_cell)
{
    // libxlsxwriter gathers the workbook in memory and puts it on disk in workbook_close, which
    // frees `wb` as well. So each return below this point closes it exactly once and does not
    // touch it afterwards.
    lxw_workbook* wb = workbook_new(path);
    if (!wb) return xlsx_module::CannotCreate;
    for (const auto& sheet : sheets) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.name.c_str());
        // The library refuses a name that Excel would not take, such as one longer than 31
        // characters or one already used. `why` then carries the sheet's name, not an error text.
        if (!ws) {
            workbook_close(wb);
            *why = sheet.name;
            return xlsx_module::BadSheetName;
        }
        for (size_t r = 0; r < sheet.rows.size(); ++r)
            for (size_t c = 0; c < sheet.rows[r].size(); ++c) {
                // Positions count from 0, so rows[2][0] lands in cell A3. The first cell refused
                // ends the whole writing.
                const lxw_error e =
                    write_cell(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), sheet.rows[r][c]);
                if (e != LXW_NO_ERROR) {
                    workbook_close(wb);
                    *why = lxw_strerror(e);
                    return xlsx_module::Failed;
                }
            }
    }
    // The file is written here, so a full disk or an unwritable folder shows up only in this
    // result.
    const lxw_error closed = workbook_close(wb);
    if (closed != LXW_NO_ERROR) {
        *why = lxw_strerror(closed);
        return xlsx_module::Failed;
    }
    return xlsx_module::Ok;
}

}  // namespace

TAVRIN_MODULE_EXPORT int tavrin_xlsx_write_text(const char* path, const std::vector<XlsxSheet>* sheets,
                                                std::string* why)
{
    return write_sheets(path, *sheets, why, [](lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, const std::string& text) {
        // An empty text leaves its cell out of the sheet and counts as written.
        return text.empty() ? LXW_NO_ERROR : worksheet_write_string(ws, r, c, text.c_str(), nullptr);
    });
}

// the entry points have the types their users call them by
static_assert(std::is_same_v<decltype(&tavrin_xlsx_write_text), tavrin::xlsx_module::WriteFn<tavrin::XlsxSheet>>);
