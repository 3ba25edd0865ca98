#pragma once
// The TA collector: calls the chosen interfaces of the custodian's API over the date window
// and writes per fund one CSV file per interface and one workbook with a sheet per interface.
#include <map>
#include <string>
#include <vector>

#include "collectors/ta/ta_client.h"
#include "model/filter.h"

namespace tavrin {

// One sheet of a fund's workbook as its records come: the titles in order of first
// appearance, and each record packed into one string of (column, value) pairs, so that a
// held record costs its values only.
struct TASheet {
    std::string api;
    std::vector<std::string> columns;
    std::vector<std::string> packed_rows;
    void add(const TARecord& record);
    // The rows as cells under `columns`, the header first.
    std::vector<std::vector<std::string>> rows() const;

private:
    std::map<std::string, size_t> index_;
};

using TAFundSheets = std::map<std::string, std::vector<TASheet>>;  // fund -> sheets in call order

class FilterTA : public Filter {
    TAVRIN_RECORD(FilterTA)
public:
    FilterTA();

    std::vector<std::string> query_api;
    std::string output_path;
    int start_day = 0;
    std::string prefix, suffix;

    void run(const RunArgs& args) override;
    // One fund's records of one interface as a CSV file in the interface's folder.
    void save_result(const std::string& api, const std::string& fund, const std::vector<TARecord>& records) const;
    // One workbook per fund: a sheet per interface, the last interface first, then "Sheet".
    void save_serial(const TAFundSheets& funds) const;

    // Not serialized: seconds the last run spent writing CSV files and workbooks.
    double last_csv_seconds = 0;
    double last_workbook_seconds = 0;
};

// A valid, unique sheet name for an interface: at most 31 characters, none of []:*?/\.
std::string ta_sheet_name(const std::string& api, const std::vector<std::string>& taken);

}  // namespace tavrin
