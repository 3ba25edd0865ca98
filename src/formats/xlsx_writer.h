#pragma once
// New workbooks in the newer (.xlsx) format, holding text cells. libxlsxwriter, which writes
// them, lives in a module of its own with the libraries beneath it, loaded the first time a
// process writes a new workbook.
#include <string>
#include <utility>
#include <vector>

#include "formats/xlsx_reader.h"

namespace tavrin {

struct XlsxSheet {
    std::string name;
    std::vector<std::vector<std::string>> rows;  // cells as text
};

// Writes a workbook with the sheets in order, through a temporary file in the same folder
// renamed into place when complete (a file of that name is replaced). Error on failure; no
// file is left under the name then.
void write_xlsx(const std::string& path, const std::vector<XlsxSheet>& sheets);

struct XlsxValueSheet {
    std::string name;
    std::vector<std::vector<CellValue>> rows;  // text, numbers and blanks
};

// The same with text and number cells, written here rather than by libxlsxwriter (which
// keeps 16 significant digits): a number is the shortest text that reads back to it. The
// written bytes depend on the cells alone (no time stamps), so that the same sheets always
// give the same file.
void write_xlsx_values(const std::string& path, const std::vector<XlsxValueSheet>& sheets);

// The module's entry point for text sheets:
//     int (const char* path, const std::vector<Sheet>* sheets, std::string* why)
// Both sides are built together, so our own types cross.
namespace xlsx_module {
enum Result : int { Ok = 0, CannotCreate = 1, BadSheetName = 2, Failed = 3 };
// The entry points: one per kind of sheets, a Result, `why` filled on failure.
template <class Sheet>
using WriteFn = int (*)(const char* path, const std::vector<Sheet>* sheets, std::string* why);
inline constexpr const char* write_text_symbol = "tavrin_xlsx_write_text";
}  // namespace xlsx_module

}  // namespace tavrin
