#pragma once
// New legacy (.xls, BIFF8) workbooks holding values only: text, numbers and blank cells.
#include <string>
#include <vector>

#include "formats/xlsx_reader.h"

namespace tavrin {

struct XlsSheet {
    std::string name;
    std::vector<std::vector<CellValue>> rows;
};

// Writes the workbook through a temporary file renamed into place when complete. Error on
// failure (no file is left under the name then).
void write_xls(const std::string& path, const std::vector<XlsSheet>& sheets);

}  // namespace tavrin
