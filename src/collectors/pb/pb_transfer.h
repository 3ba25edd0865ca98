#pragma once
// The PB engine, shared by every broker's client: field maps compiled against an input
// table, output lines, output files, the deal index, the business configuration and the
// backups. Each broker's rules live in a file of their own (pb_transfer_<broker>).
#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "collectors/pb/condition_pb.h"
#include "collectors/pb/pb_types.h"
#include "model/serialize.h"
#include "util/csv_writer.h"
#include "util/exception.h"
#include "util/strict_ini.h"
#include "util/text.h"

namespace tavrin {

// The output file of a group, written while its lines are made. What one input file added
// can be taken back when that file fails. When the file cannot be opened the lines are
// dropped and commit() reports the failure.
class PBOutput {
public:
    explicit PBOutput(const std::string& path);
    ~PBOutput();
    // Lines are appended here; line_done() after each.
    std::string& buffer() { return buffer_; }
    void line_done();
    // Lines made elsewhere; a large block is written as it stands.
    void append(std::string_view lines);
    size_t mark();
    void rollback(size_t mark);
    void commit();
    // Logs the file written, under its dated name, with its rows; after commit().
    void report_written() const;

private:
    std::string path_;
    std::unique_ptr<class CsvFileWriter> writer_;
    std::exception_ptr open_failure_;
    std::string buffer_;
};

// What a byte asks of an output field: quotes (a comma, a double quote, a line feed, a
// carriage return), or encoding (above ASCII).
struct PBByteKinds {
    static constexpr unsigned char needs_quotes = 1, not_ascii = 2;
    unsigned char kind[256];
    constexpr PBByteKinds() : kind()
    {
        for (int c = 0x80; c < 256; ++c) kind[c] = not_ascii;
        for (const char c : {',', '"', '\n', '\r'}) kind[static_cast<unsigned char>(c)] = needs_quotes;
    }
    constexpr unsigned char operator[](unsigned char c) const { return kind[c]; }
};
inline constexpr PBByteKinds pb_byte_kind{};

// Makes the output lines of a group: converted values, put under the group's header columns,
// as CSV lines in the output encoding. Repeated texts are encoded once.
class PBLineMaker {
public:
    explicit PBLineMaker(std::vector<std::string> header);
    const std::vector<std::string>& header() const { return header_; }
    // Holds a column list for as long as the maker lives, so that its address is not taken by
    // another list after it is freed.
    void keep(std::shared_ptr<const std::vector<std::string>> columns) { kept_.push_back(std::move(columns)); }
    std::string header_line();
    // Appends one line to `out`. `values` (optional strings or string views) are in the order of
    // `columns`. `encoded`: the values are in the output encoding already. A column list is known
    // by its address: it must live as long as the maker, or be handed to keep().
    template <class Values>
    void line(std::string& out, const std::vector<std::string>& columns, const Values& values, bool encoded = false)
    {
        const std::vector<size_t>& projection = projection_of(columns);
        // most lines need no quotes and nothing encoded: such a line is copied whole in one
        // pass that also looks at each byte; any other line is made again field by field
        const size_t at = out.size();
        size_t size = projection.empty() ? 2 : projection.size() + 1;  // the commas and CR LF
        for (const size_t i : projection)
            if (i < values.size() && values[i]) size += values[i]->size();
        out.resize(at + size);
        char* p = out.data() + at;
        const unsigned char remake = PBByteKinds::needs_quotes | (encoded ? 0 : PBByteKinds::not_ascii);
        unsigned char seen = 0;
        for (size_t c = 0; c < projection.size() && !(seen & remake); ++c) {  // up to the first field to remake
            if (c) *p++ = ',';
            const size_t i = projection[c];
            if (i >= values.size() || !values[i]) continue;
            for (const char ch : *values[i]) {
                seen |= pb_byte_kind[static_cast<unsigned char>(ch)];
                *p++ = ch;
            }
        }
        if (!(seen & remake)) {
            *p++ = '\r';
            *p = '\n';
            return;
        }
        out.resize(at);
        for (size_t c = 0; c < projection.size(); ++c) {
            if (c) out += ',';
            const size_t i = projection[c];
            if (i >= values.size() || !values[i]) continue;
            const std::string_view v = *values[i];
            if (encoded || !has_non_ascii(v)) append_csv_field(out, v);
            else append_encoded(out, v);
        }
        out += "\r\n";
    }

private:
    const std::vector<size_t>& projection_of(const std::vector<std::string>& columns)
    {
        if (&columns != last_columns_) {
            last_projection_ = &projection_for(columns);
            last_columns_ = &columns;
        }
        return *last_projection_;
    }
    const std::vector<size_t>& projection_for(const std::vector<std::string>& columns);
    // A UTF-8 value in the output encoding.
    void append_encoded(std::string& out, std::string_view value);
    std::vector<std::string> header_;
    std::map<const std::vector<std::string>*, std::vector<size_t>> projections_;
    const std::vector<std::string>* last_columns_ = nullptr;
    std::vector<std::shared_ptr<const std::vector<std::string>>> kept_;
    const std::vector<size_t>* last_projection_ = nullptr;
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> encoded_;
};

// A field-map section resolved against one input table, so that each record maps quickly.
class CompiledFieldMap {
public:
    // Error for a malformed source entry. A missing section gives no columns (`missing`).
    CompiledFieldMap(const ConfIni& conf, const std::string& section, const std::vector<std::string>& names);
    bool missing() const { return missing_; }
    const std::vector<std::string>& columns() const { return *columns_; }
    const std::shared_ptr<const std::vector<std::string>>& shared_columns() const { return columns_; }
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
    std::vector<std::pair<std::string, std::optional<std::string>>> get_result(const PBRecord& record,
                                                                               const std::string& section);
    // Writes the backup archive of one processed input file; a failure is an error naming the
    // file (its cause at debug level).
    void backup_file(const std::string& folder, const std::string& file_name);
    // The conversion of one scheduled call.
    virtual void run(const std::vector<ConditionPBPtr>& conditions);
    virtual void transfer() {}
};

// Helpers of the brokers' conversions.
// The position of `name` among `names`; SIZE_MAX when absent.
size_t field_index(const std::vector<std::string>& names, const std::string& name);
// The error text of a field-map section that config/pb_business.conf lacks.
std::string missing_section_text(const std::string& section);

// A field map that cannot be built fails the whole input file.
struct PBMapFailure {
    std::exception_ptr e;
};
// Reports an input file that cannot be read ("不支持的格式！").
void report_unsupported(const std::exception& e);

// Converts one input file into `out`. A file that cannot be read gives "不支持的格式！" and
// yields nothing (false); a malformed field map fails the file as a whole. Either way the
// lines the file had added are taken back.
template <class Convert>
bool convert_pb_file(PBOutput& out, Convert convert)
{
    const size_t start = out.mark();
    try {
        convert();
        return true;
    } catch (const WriteError&) {
        throw;  // the output fails as a whole
    } catch (const IncompleteInput&) {
        out.rollback(start);
        throw;  // neither converted nor backed up
    } catch (const PBMapFailure& f) {
        out.rollback(start);
        std::rethrow_exception(f.e);
    } catch (const std::exception& e) {
        out.rollback(start);
        report_unsupported(e);
        return false;
    }
}

// Whether a file that could not be read bears a table's extension (.dbf, .csv): then it is a
// damaged table rather than a file of another kind, and the output it belongs to is not
// written, so that it cannot pass for complete.
bool table_extension(const std::string& path);
// The matching files of a row's input folder whose files each make outputs of their own: a
// folder that is missing or cannot be listed is an error line naming it, and gives none.
std::vector<std::pair<std::string, std::string>> pb_row_files(const std::string& folder,
                                                              const std::vector<std::string>& keys);
// The matching files of a row whose output its group shares: a folder that is missing or
// cannot be listed is an error line naming it, gives none, and is added to `withheld`.
std::vector<std::pair<std::string, std::string>> pb_group_files(const std::string& folder,
                                                                const std::vector<std::string>& keys,
                                                                std::vector<std::string>& withheld);
// Reports that an output is not written because inputs of it are damaged or missing.
void report_output_withheld(const std::string& output, const std::vector<std::string>& causes);
// Deal number -> position of its line: open addressing over hashes, the numbers themselves
// kept one after another in one buffer. Much lighter than a node-based map for millions of deals.
class PBDealIndex {
public:
    // The position stored for the deal, or stores `position` and gives npos.
    size_t find_or_insert(std::string_view deal, size_t position)
    {
        if ((count_ + 1) * 10 > slots_.size() * 7) grow();
        uint32_t h = static_cast<uint32_t>(std::hash<std::string_view>{}(deal)) | 1u;
        size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.hash == 0) {
                s = {h, static_cast<uint32_t>(keys_.size()), static_cast<uint32_t>(deal.size()),
                     static_cast<uint32_t>(position)};
                keys_ += deal;
                ++count_;
                return std::string::npos;
            }
            if (s.hash == h && std::string_view(keys_).substr(s.key, s.len) == deal) return s.position;
        }
    }

private:
    struct Slot {
        uint32_t hash = 0;  // 0: empty
        uint32_t key = 0;
        uint32_t len = 0;
        uint32_t position = 0;
    };
    void grow()
    {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<size_t>(1024, old.size() * 2), Slot{});
        size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.hash == 0) continue;
            size_t i = s.hash & mask;
            while (slots_[i].hash != 0) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    std::vector<Slot> slots_;
    std::string keys_;
    size_t count_ = 0;
};

using PBTransferPtr = std::shared_ptr<PBTransfer>;

// The client class of a broker; 恒生 for any value the table lacks.
PBTransferPtr broker_type_map(int type);

// The output file name with today's date stamp: deal.csv -> deal[20210127].csv.
std::string dated_output_path(const std::string& output_path, const std::string& output_file, const std::string& date);

}  // namespace tavrin
