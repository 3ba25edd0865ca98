#pragma once
// The PB clients: one per broker's trading system. Each reads its broker's export files
// through the field maps of config/pb_business.conf and writes the dated output CSV files.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/pb/condition_pb.h"
#include "model/pb/pb_types.h"
#include "model/serialize.h"
#include "util/conf_ini.h"

namespace tavrin {

// A converted record: values under the columns it carries.
struct PbOutRecord {
    std::shared_ptr<const std::vector<std::string>> columns;
    std::vector<std::optional<std::string>> values;
};

// A field-map section resolved against one input table, so that each record maps quickly.
class CompiledFieldMap {
public:
    // Error for a malformed source entry. A missing section gives no columns (`missing`).
    CompiledFieldMap(const ConfIni& conf, const std::string& section, const std::vector<std::string>& names);
    bool missing() const { return missing_; }
    const std::shared_ptr<const std::vector<std::string>>& columns() const { return columns_; }
    std::vector<std::optional<std::string>> map(const std::vector<std::optional<std::string>>& values) const;

private:
    struct Entry {
        enum Kind { field, translated, pair } kind = field;
        size_t f1 = SIZE_MAX, f2 = SIZE_MAX;
        const std::unordered_map<std::string, std::string>* dict = nullptr;
    };
    bool missing_ = false;
    std::shared_ptr<const std::vector<std::string>> columns_;
    std::vector<Entry> entries_;
    std::map<std::string, std::unordered_map<std::string, std::string>> dicts_;
};

class PBTransfer : public Record {
    TAVRIN_RECORD(PBTransfer)
public:
    int broker_type = BrokerTypeHS;

    // Not serialized: the business configuration and the backup folder of the current call.
    std::optional<ConfIni> conf;
    std::string backup_path;

    // Loads config/pb_business.conf and the backup folder; false (logged) on failure.
    bool read_conf();
    // Maps one record through a field-map section: column -> value, in section order.
    std::vector<std::pair<std::string, std::optional<std::string>>> get_result(const PbRecord& record,
                                                                                const std::string& section);
    // Writes the backup archive of one processed input file; failures are logged at debug level.
    void backup_file(const std::string& folder, const std::string& file_name);
    // The conversion of one scheduled call.
    virtual void run(const std::vector<ConditionPBPtr>& conditions);
    virtual void transfer() {}
};

class PBTransferHS : public PBTransfer {
    TAVRIN_RECORD(PBTransferHS)
public:
    void run(const std::vector<ConditionPBPtr>& conditions) override;

    std::vector<PbOutRecord> transfer_trealdeal(const std::string& path, const ConditionPB& row);
    std::vector<PbOutRecord> transfer_cc(const std::string& path, const ConditionPB& row);
    std::vector<PbOutRecord> transfer_zj(const std::string& path, const ConditionPB& row);
};

// The other brokers' systems: stored and read back; their conversions are not built yet.
class PBTransferXT : public PBTransfer {
    TAVRIN_RECORD(PBTransferXT)
public:
    PBTransferXT() { broker_type = BrokerTypeXT; }
    void run(const std::vector<ConditionPBPtr>& conditions) override;
};
class PBTransferJZ : public PBTransfer {
    TAVRIN_RECORD(PBTransferJZ)
public:
    PBTransferJZ() { broker_type = BrokerTypeJZ; }
    void run(const std::vector<ConditionPBPtr>& conditions) override;
};
class PBTransferPTrade : public PBTransfer {
    TAVRIN_RECORD(PBTransferPTrade)
public:
    PBTransferPTrade() { broker_type = BrokerTypePT; }
    void run(const std::vector<ConditionPBPtr>& conditions) override;
};
class PBTransferIMS : public PBTransfer {
    TAVRIN_RECORD(PBTransferIMS)
public:
    PBTransferIMS() { broker_type = BrokerTypeIMS; }
    void run(const std::vector<ConditionPBPtr>& conditions) override;
};

using PBTransferPtr = std::shared_ptr<PBTransfer>;

// The client class of a broker; 恒生 for any value the table lacks.
PBTransferPtr broker_type_map(int type);

// The output file name with today's date stamp: deal.csv -> deal[20210127].csv.
std::string dated_output_path(const std::string& output_path, const std::string& output_file, const std::string& date);

}  // namespace tavrin
