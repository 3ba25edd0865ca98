#pragma once
// New workbooks in the newer (.xlsx) format, holding text cells.
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

struct XlsxSheet {
    std::string name;
    std::vector<std::vector<std::string>> rows;  // cells as text
};

// Writes a workbook with the sheets in order, through a temporary file in the same folder
// renamed into place when complete (a file of that name is replaced). Error on failure; no
// file is left under the name then.
void write_xlsx(const std::string& path, const std::vector<XlsxSheet>& sheets);

}  // namespace tavrin
