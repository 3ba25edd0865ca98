#pragma once
// What reading a valuation table and writing its masked copies share.
#include <string>
#include <vector>

#include "formats/xlsx_reader.h"

namespace tavrin {

// The titles of the columns that hold a security's code and name.
inline constexpr const char* vtable_code_title = "科目代码";
inline constexpr const char* vtable_name_title = "科目名称";

struct Workbook {
    std::vector<std::string> names;
    std::vector<std::vector<std::vector<CellValue>>> sheets;
};

// The sheets of a workbook of either format, by its content; only the first when `first_only`.
Workbook read_workbook(const std::string& path, bool first_only);

}  // namespace tavrin
