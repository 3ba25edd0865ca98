#pragma once
// The PB clients: one per broker's trading system. Each reads its broker's export files
// through the field maps of config/pb_business.conf and writes the dated output CSV files.
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/pb/condition_pb.h"
#include "model/pb/pb_types.h"
#include "model/serialize.h"
#include "util/conf_ini.h"

namespace tavrin {

// The output file of a group, written while its lines are made. What one input file added
// can be taken back when that file fails. When the file cannot be opened the lines are
// dropped and commit() reports the failure.
class PbOutput {
public:
    explicit PbOutput(const std::string& path);
    ~PbOutput();
    // Lines are appended here; line_done() after each.
    std::string& buffer() { return buffer_; }
    void line_done();
    size_t mark();
    void rollback(size_t mark);
    void commit();

private:
    std::unique_ptr<class CsvFileWriter> writer_;
    std::exception_ptr open_failure_;
    std::string buffer_;
};

// Makes the output lines of a group: converted values, put under the group's header columns,
// as CSV lines in the output encoding. Repeated texts are encoded once.
class PbLineMaker {
public:
    explicit PbLineMaker(std::vector<std::string> header);
    const std::vector<std::string>& header() const { return header_; }
    std::string header_line();
    // Appends one line to `out`.
    void line(std::string& out, const std::vector<std::string>& columns,
              const std::vector<std::optional<std::string>>& values);

private:
    const std::string& encoded(const std::string& utf8);
    std::vector<std::string> header_;
    std::map<const std::vector<std::string>*, std::vector<size_t>> projections_;
    std::unordered_map<std::string, std::string> encoded_;
    std::vector<const std::optional<std::string>*> slots_;
};

// A field-map section resolved against one input table, so that each record maps quickly.
class CompiledFieldMap {
public:
    // Error for a malformed source entry. A missing section gives no columns (`missing`).
    CompiledFieldMap(const ConfIni& conf, const std::string& section, const std::vector<std::string>& names);
    bool missing() const { return missing_; }
    const std::vector<std::string>& columns() const { return *columns_; }
    // The table fields the map reads.
    std::vector<size_t> used_fields() const;
    // Maps one record's values (in the table's field order) into `out` (in column order).
    void map(const std::vector<std::optional<std::string>>& values, std::vector<std::optional<std::string>>& out) const;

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

    // Each writes the file's output lines (made by `lines`) to `out`; a file that yields
    // nothing leaves `out` as it was.
    void transfer_trealdeal(const std::string& path, const ConditionPB& row, PbLineMaker& lines, PbOutput& out);
    void transfer_cc(const std::string& path, const ConditionPB& row, PbLineMaker& lines, PbOutput& out);
    void transfer_zj(const std::string& path, const ConditionPB& row, PbLineMaker& lines, PbOutput& out);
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
