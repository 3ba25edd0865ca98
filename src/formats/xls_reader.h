#pragma once
// Reading legacy (.xls) workbooks: BIFF5 and BIFF8 inside the OLE2 container.
#include <string>
#include <vector>

#include "formats/xlsx_reader.h"

namespace tavrin {

class XlsReader {
public:
    // Error when the file is not a readable legacy workbook.
    explicit XlsReader(const std::string& path);
    const std::vector<std::string>& sheet_names() const { return names_; }
    // The sheet at an index: its used range from A1, cells as text, numbers (dates as their
    // serial day number, true/false as 1/0, a formula's last computed value) or blank.
    XlsxSheetData sheet(size_t index) const;
    int biff_version() const { return biff_; }

private:
    std::string stream_;
    int biff_ = 8;
    std::vector<std::string> names_;
    std::vector<size_t> offsets_;
    std::vector<std::string> sst_;
};

// The rows of a sheet of a legacy workbook, each as the list of its cell values.
std::vector<std::vector<CellValue>> read_xls(const std::string& path, size_t sheet_index = 0);

}  // namespace tavrin
