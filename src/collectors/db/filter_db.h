#pragma once
// The DB collector: runs the operator's query templates and writes each result as CSV.
#include <functional>
#include <string>
#include <vector>

#include "collectors/db/db_client.h"
#include "model/condition.h"
#include "model/filter.h"

namespace tavrin {

class ConditionDB : public Condition {
    TAVRIN_RECORD(ConditionDB)
public:
    std::string sql_file;  // template inside config/db_template
    std::string output_file;  // output file name
    std::string output_path;  // output folder
    std::string param1, param2, param3, param4;

    bool equals(const Condition& other) const override;
};

using ConditionDBPtr = std::shared_ptr<ConditionDB>;

class FilterDB : public Filter {
    TAVRIN_RECORD(FilterDB)
public:
    FilterDB();

    bool split_by_date = false;
    // Not serialized: the split column, from config/SYS.INI [DATABASE] SPLIT_FILE_BY_FIELD.
    std::string split_field;

    void run(const RunArgs& args) override;
    // The finished statement of a row; empty when its template cannot be read.
    std::string make_sql_content(const ConditionDB& row) const;
    // Writes the rows of an executed statement to the row's output file or files.
    void save_result(DBCursor& cursor, const ConditionDB& row) const;
};

// Writes one CSV file (".csv" added when the path has no "."): header, then the rows.
void save_one_file(const std::string& path, const std::vector<std::string>& columns,
                   const std::function<bool(DBRow&)>& next_row);

// Puts the parameters into a template's {} / {0} placeholders ("{{" and "}}" are literal
// braces). Returns false when there are fewer parameters than placeholders; Error for a
// placeholder that is neither empty nor a number, or a single brace.
bool fill_placeholders(const std::string& tmpl, const std::vector<std::string>& params, std::string& out);

}  // namespace tavrin
