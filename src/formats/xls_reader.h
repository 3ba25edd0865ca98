#pragma once
// Reading legacy (.xls) workbooks: BIFF5 and BIFF8 inside the OLE2 container.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/xlsx_reader.h"

namespace tavrin {

// One cell as the sheet stores it. Text from the shared string table comes as its index
// there, so that a caller can treat each distinct text once.
struct XlsCell {
    enum Kind { Number, Text, Shared } kind;
    double number = 0;  // Number: numbers, dates (serial day), true/false (1/0), results
    std::string_view text;  // Text: text stored in the cell itself, or a formula's text result
    uint32_t shared = 0;  // Shared: index into the shared string table
};

class XlsReader {
public:
    // Error when the file is not a readable legacy workbook.
    explicit XlsReader(const std::string& path);
    const std::vector<std::string>& sheet_names() const { return names_; }
    // The sheet at an index: its used range from A1 (rows as long as their last cell), cells
    // as text, numbers (dates as their serial day number, true/false as 1/0, a formula's last
    // computed value) or blank.
    XlsxSheetData sheet(size_t index) const;
    // The sheet's cells in the order stored (rows ascending in any workbook Excel writes),
    // blank cells left out. Cells past the format's limits (65536 rows, 256 columns) are
    // skipped.
    void for_each_cell(size_t index,
                       const std::function<void(uint32_t row, uint32_t col, const XlsCell&)>& visit) const;
    // The workbook's shared string table.
    size_t shared_count() const { return sst_ends_.size(); }
    std::string_view shared_string(size_t i) const
    {
        const size_t begin = i == 0 ? 0 : sst_ends_[i - 1];
        return std::string_view(sst_text_).substr(begin, sst_ends_[i] - begin);
    }
    int biff_version() const { return biff_; }

private:
    std::string stream_;
    int biff_ = 8;
    std::vector<std::string> names_;
    std::vector<size_t> offsets_;
    std::string sst_text_;  // the shared strings, one after another
    std::vector<size_t> sst_ends_;  // where each ends
};

// The rows of a sheet of a legacy workbook, each as the list of its cell values.
std::vector<std::vector<CellValue>> read_xls(const std::string& path, size_t sheet_index = 0);

}  // namespace tavrin
