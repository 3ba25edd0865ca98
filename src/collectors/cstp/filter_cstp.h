#pragma once
// The CSTP collector: regroups the CSTP client's CSV exports by the seller's custody account,
// one workbook per account with one sheet per export file.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/filter.h"

namespace tavrin {

inline constexpr const char* cstp_account_column = "卖出方托管账户户名";

class FilterCSTP : public Filter {
    TAVRIN_RECORD(FilterCSTP)
public:
    std::string input_path;
    std::string output_path;
    std::string output_file;
    bool add_date_suffix = false;

    void run(const RunArgs& args) override;
    // Adds one file's lines to the workbooks; false for an entry that is not a regular file.
    bool deal_one(const std::string& file_name);
    void save_result();
    // The workbook name of an account.
    std::string workbook_name(const std::string& account) const;

private:
    struct Sheet {
        std::string name;
        std::vector<std::vector<std::string>> rows;
    };
    struct Workbook {
        std::vector<Sheet> sheets;  // in order of creation
    };
    std::vector<std::pair<std::string, Workbook>> workbooks_;  // in order of first occurrence
};

}  // namespace tavrin
