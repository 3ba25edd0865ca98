#pragma once
// New legacy (.xls, BIFF8) workbooks holding values only: text, numbers and blank cells.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/xlsx_reader.h"

namespace tavrin {

struct XlsSheet {
    std::string name;
    std::vector<std::vector<CellValue>> rows;
};

// Builds a workbook cell by cell. Each sheet's cells go in row order; text is kept once in
// the shared string table, however many cells hold it.
class XlsWriter {
public:
    XlsWriter();
    ~XlsWriter();
    XlsWriter(const XlsWriter&) = delete;
    XlsWriter& operator=(const XlsWriter&) = delete;

    // Room for this many distinct texts, when the caller knows.
    void reserve_strings(size_t count);
    // Starts the next sheet; the name is cut to the format's 31 characters.
    void add_sheet(const std::string& name);
    // The index of a text in the shared table, added when new.
    uint32_t add_string(std::string_view utf8);
    void string_cell(uint32_t row, uint32_t col, uint32_t index);
    void text_cell(uint32_t row, uint32_t col, std::string_view utf8) { string_cell(row, col, add_string(utf8)); }
    void number_cell(uint32_t row, uint32_t col, double value);
    // Writes the workbook through a temporary file renamed into place when complete. Error on
    // failure (no file is left under the name then).
    void save(const std::string& path);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Writes the workbook through a temporary file renamed into place when complete. Error on
// failure (no file is left under the name then).
void write_xls(const std::string& path, const std::vector<XlsSheet>& sheets);

}  // namespace tavrin
