#pragma once
// Reading newer (.xlsx) workbooks: sheet names and cell values.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/exception.h"

namespace tavrin {

// A cell's value: none (blank), text, or a number (dates are their serial day number, true
// and false are 1 and 0).
using CellValue = std::variant<std::monostate, std::string, double>;

struct XlsxSheetData {
    std::string name;
    // The used range from A1, rows in order. A row is as long as its last cell, so that memory
    // follows the cells present, not the range they span; an empty row has no cells.
    std::vector<std::vector<CellValue>> rows;
    // The width of the widest row.
    size_t columns() const
    {
        size_t width = 0;
        for (const auto& row : rows) width = std::max(width, row.size());
        return width;
    }
};

// A workbook whose content a strict reading refuses: a sheet that is not well-formed XML, a
// shared-string index out of range, a number cell without a finite number.
class DamagedWorkbook : public Error {
public:
    using Error::Error;
};

class XlsxReader {
public:
    // Error when the file is not a readable workbook. `strict`: a sheet that is not well-formed
    // XML, a shared-string index out of range or a number cell that holds no finite number is
    // an Error when the sheet is read, instead of a cell left empty or read as far as it goes.
    explicit XlsxReader(const std::string& path, bool strict = false);
    const std::vector<std::string>& sheet_names() const { return names_; }
    // The sheet at an index (0 is the first); Error when there is none.
    XlsxSheetData sheet(size_t index) const;
    // The rows of a sheet in the order stored, each with its index (0 is the first row; rows
    // without cells are not visited), without holding the sheet: the cells are read straight
    // from the sheet's text. Error as sheet().
    void for_each_row(size_t index, const std::function<void(long row, std::vector<CellValue>& cells)>& visit) const;

private:
    std::string path_;
    bool strict_ = false;
    std::vector<std::string> names_;
    std::vector<std::string> parts_;  // the sheets' parts, in workbook order
    std::vector<std::string> shared_strings_;
};

// Column index (0-based) of a cell reference such as "AB12"; -1 when it has no letters.
long column_of(std::string_view ref);

}  // namespace tavrin
