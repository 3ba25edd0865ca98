#pragma once
// A workbook's content as text, to tell whether two workbooks written by different programs
// hold the same: sheet names, and cells as strings (numbers in their shortest form), each row
// without its trailing blanks and each sheet without its trailing empty rows, so that a blank
// cell and an empty text compare alike.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "formats/xls_reader.h"
#include "formats/xlsx_reader.h"
#include "util/fs.h"

namespace tavrin::bench {

using WorkbookText = std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>>;

inline WorkbookText workbook_text(const std::filesystem::path& path)
{
    auto text = [](const XlsxSheetData& data) {
        std::vector<std::vector<std::string>> rows;
        for (const auto& row : data.rows) {
            std::vector<std::string> cells;
            for (const auto& cell : row) {
                if (const auto* s = std::get_if<std::string>(&cell)) {
                    cells.push_back(*s);
                } else if (const auto* d = std::get_if<double>(&cell)) {
                    char number[32];
                    std::snprintf(number, sizeof number, "%.17g", *d);
                    cells.emplace_back(number);
                } else {
                    cells.emplace_back();
                }
            }
            while (!cells.empty() && cells.back().empty()) cells.pop_back();
            rows.push_back(std::move(cells));
        }
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    };
    WorkbookText out;
    if (path.extension() == ".xls") {
        XlsReader reader(path_text(path));
        for (size_t i = 0; i < reader.sheet_names().size(); ++i)
            out.emplace_back(reader.sheet_names()[i], text(reader.sheet(i)));
    } else {
        XlsxReader reader(path_text(path), true);
        for (size_t i = 0; i < reader.sheet_names().size(); ++i)
            out.emplace_back(reader.sheet_names()[i], text(reader.sheet(i)));
    }
    return out;
}

}  // namespace tavrin::bench
