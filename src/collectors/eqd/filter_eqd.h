#pragma once
// The EQD collector: walks the broker's swap contracts and writes their deals and positions
// as CSV files, one per customer, currency and contract type.
#include <map>
#include <string>
#include <utility>

#include "collectors/eqd/eqd_client.h"
#include "collectors/eqd/eqd_kind.h"
#include "model/condition.h"
#include "model/filter.h"

namespace tavrin {

class ConditionEQD : public Condition {
    TAVRIN_RECORD(ConditionEQD)
public:
    std::string input_file;
    std::string output_file;
    bool equals(const Condition& other) const override;
};

inline constexpr const char* eqd_deal_folder = "当日成交";
inline constexpr const char* eqd_hold_folder = "当前持仓导入";

class FilterEQD : public Filter {
    TAVRIN_RECORD(FilterEQD)
public:
    FilterEQD();

    bool real_deal = false;
    bool his_deal = false;  // stored; no query uses it
    bool hold = false;
    std::string output_path;
    int start_day = 0;  // stored; no query uses it
    std::string prefix, suffix;

    // Not serialized: the contract-id maps of config/eqd/eqd_data_dict.json.
    std::map<std::string, std::string> contract_type_currency;
    std::map<std::string, std::string> contract_type_map;

    // (currency, contract type) of a contract id.
    std::pair<std::string, std::string> parse_contract_id(const std::string& contract_id) const;
    void run(const RunArgs& args) override;

    // Not serialized: seconds the last run spent writing its files.
    double last_write_seconds = 0;
};

}  // namespace tavrin
