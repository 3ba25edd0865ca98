#pragma once
// The UFX collector: for each asset unit or capital account it queries the trading platform
// for the day's deals and the current holdings and writes each answer as a CSV file.
#include <map>
#include <string>
#include <vector>

#include "collectors/ufx/ufx_client.h"
#include "model/condition.h"
#include "model/filter.h"

namespace tavrin {

class ConditionUFXAsset : public Condition {
    TAVRIN_RECORD(ConditionUFXAsset)
public:
    std::string fund_no, fund_name, asset_code, asset_name;
    std::string capital_account_no, capital_account_name, capital_account_id;
    std::string output_file;

    bool equals(const Condition& other) const override;
};

class ConditionUFXAccount : public Condition {
    TAVRIN_RECORD(ConditionUFXAccount)
public:
    std::string capital_account_no, capital_account_name, capital_account_id;
    std::string output_file;

    bool equals(const Condition& other) const override;
    // capital_account_no "_" capital_account_id
    std::string key() const;
};

using ConditionUFXAccountPtr = std::shared_ptr<ConditionUFXAccount>;

enum UFXImplementation : int {
    UFXByAsset = 1,
    UFXByAccount = 2,
};

// The output folders of the two query kinds.
inline constexpr const char* ufx_deal_folder = "当日成交";
inline constexpr const char* ufx_hold_folder = "当前持仓导入";

class FilterUFX : public Filter {
    TAVRIN_RECORD(FilterUFX)
public:
    bool real_deal = false;
    bool his_deal = false;  // stored; no query uses it
    bool hold = false;
    int asset_account = UFXByAsset;
    std::string output_path;
    int start_day = 0;  // stored; no query uses it
    std::string prefix, suffix;

    void run(const RunArgs& args) override;

    // The file of a row's target name in one of the two folders (created when missing).
    std::string output_file_path(const std::string& folder, const std::string& target) const;
    // Writes the rows under the target name, or deletes the file when there are none.
    void write_rows(const std::string& folder, const std::string& target, const std::vector<UFXRow>& rows) const;
    // Logs that a file is left as it is because a query of it failed.
    void keep_older(const std::string& folder, const std::string& target) const;

private:
    UFXClient& ufx_client() const;
    void run_by_asset();
    void run_by_account();
    // One account file from the account's lines of the asset-unit table.
    void write_account_file(const std::string& folder, const ConditionUFXAccount& account,
                            const std::vector<std::map<std::string, std::string>>& lines,
                            const std::map<std::string, std::string>& channels);
};

// Text of the rows in the output form: the union of their titles in order of first appearance
// as the header, then one line per row (UTF-8, CR LF line ends).
std::vector<std::string> ufx_columns(const std::vector<UFXRow>& rows);

}  // namespace tavrin
