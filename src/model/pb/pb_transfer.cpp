/*
 * Converts PB export files (DBF tables of deals and positions, CSV files of cash movements) into
 * GB18030 CSV files whose columns come from a configuration file. PBTransferHS::run loads the
 * settings, groups the conditions by output file and gives each input file of the day to the
 * transfer method for its type. That method filters the records, maps them through
 * CompiledFieldMap where the input is a DBF table, and has PbLineMaker append lines to the buffer
 * of the shared PbOutput. A failing input is undone with mark and rollback, so the lines of the
 * other inputs survive until commit.
 */
#include "model/pb/pb_transfer.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "formats/archive.h"
#include "formats/dbf.h"
#include "util/constants.h"
#include "util/csv.h"
#include "util/codec.h"
#include "util/csv_reader.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/ini.h"
#include "util/log.h"
#include "util/text.h"
#include "util/util.h"

namespace tavrin {

namespace fs = std::filesystem;

// --- records ----------------------------------------------------------------------------

static FieldTable transfer_fields() { return Fields<PBTransfer>().integer("broker_type", &PBTransfer::broker_type); }

const FieldTable& PBTransfer::field_table()
{
    // Built on the first call and shared by the derived kinds below, which add no fields of their
    // own.
    static const FieldTable t = transfer_fields();
    return t;
}
const FieldTable& PBTransferHS::field_table() { return PBTransfer::field_table(); }
const FieldTable& PBTransferXT::field_table() { return PBTransfer::field_table(); }
const FieldTable& PBTransferJZ::field_table() { return PBTransfer::field_table(); }
const FieldTable& PBTransferPTrade::field_table() { return PBTransfer::field_table(); }
const FieldTable& PBTransferIMS::field_table() { return PBTransfer::field_table(); }

PBTransferPtr broker_type_map(int type)
{
    // A number without a case gives the HS kind, so the caller never receives null.
    switch (type) {
    case BrokerTypeXT: return std::make_shared<PBTransferXT>();
    case BrokerTypeJZ: return std::make_shared<PBTransferJZ>();
    case BrokerTypePT: return std::make_shared<PBTransferPTrade>();
    case BrokerTypeIMS: return std::make_shared<PBTransferIMS>();
    default: return std::make_shared<PBTransferHS>();
    }
}

// Puts the date between stem and extension: "deals.csv" with "20240131" gives
// "deals[20240131].csv". Only the last extension is split off, so "a.b.csv" becomes
// "a.b[20240131].csv".
std::string dated_output_path(const std::string& output_path, const std::string& output_file, const std::string& date)
{
    fs::path file = fs_path(output_file);
    std::string name = path_text(file.stem()) + "[" + date + "]" + path_text(file.extension());
    return path_text(fs_path(output_path) / fs_path(name));
}

// --- field maps -------------------------------------------------------------------------

namespace {

// Keeps empty pieces and returns at least one: "" gives one empty piece, "a,,b" gives three.
// Callers may therefore read the first piece without a check, and must drop empty ones themselves
// where they matter.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t next = s.find(sep, pos);
        out.push_back(s.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) return out;
        pos = next + 1;
    }
}

// The first of several equal names wins. SIZE_MAX for an unknown name lies beyond the end of a
// vector, so callers need just one bounds check for "not found" and "out of range".
size_t index_of(const std::vector<std::string>& names, const std::string& name)
{
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return SIZE_MAX;
}

std::string missing_section_text(const std::string& section)
{
    return format("配置文件 [{}] 中缺少配置项：{}", pb_conf_file, section);
}

}  // namespace

// Compiles a section once so that records can be mapped by index. An entry has one of three forms:
// "A" copies field A, "A,D" translates A through section D, and "A:B,D" translates the two values
// joined by a colon. The order of the keys becomes the order of the columns.
CompiledFieldMap::CompiledFieldMap(const ConfIni& conf, const std::string& section, const std::vector<std::string>& names)
{
    auto cols = std::make_shared<std::vector<std::string>>();
    if (!conf.has_section(section)) {
        // Not an exception: the map stays empty and the caller decides how to report it.
        missing_ = true;
        columns_ = cols;
        return;
    }
    for (const std::string& key : conf.keys(section)) {
        std::string source = conf.get(section, key).value_or("");
        auto parts = split(source, ',');
        if (parts.size() > 2) throw Error(format("字段映射格式错误：[{}] {} = {}", section, key, source));
        Entry e;
        if (parts.size() == 2) {
            auto& dict = dicts_[parts[1]];
            // Loaded once when several entries name the same dictionary. A section that does not
            // exist leaves it empty, and then no value is translated.
            if (dict.empty() && conf.has_section(parts[1]))
                for (const auto& k : conf.keys(parts[1])) dict[k] = conf.get(parts[1], k).value_or("");
            // Points into dicts_, so the dictionary must keep its address while later entries add
            // more of them.
            e.dict = &dict;
            auto fields = split(parts[0], ':');
            if (fields.size() > 2) throw Error(format("字段映射格式错误：[{}] {} = {}", section, key, source));
            if (fields.size() == 2) {
                e.kind = Entry::pair;
                e.f1 = index_of(names, fields[0]);
                e.f2 = index_of(names, fields[1]);
            } else {
                e.kind = Entry::translated;
                e.f1 = index_of(names, fields[0]);
            }
        } else {
            // Without a comma the whole text is one field name; a colon in it is not split. An
            // unknown name gives SIZE_MAX, which map turns into a null value.
            e.f1 = index_of(names, source);
        }
        cols->push_back(key);
        entries_.push_back(e);
    }
    columns_ = cols;
}

// Appends exactly one value for each entry, so `out` lines up with columns() position by position.
// `out` is cleared first and can be reused from record to record.
void CompiledFieldMap::map(const std::vector<std::optional<std::string>>& values,
                           std::vector<std::optional<std::string>>& out) const
{
    out.clear();
    // Covers fields that the table lacks as well as records shorter than the field list.
    auto value_at = [&](size_t i) -> const std::optional<std::string>* {
        return i < values.size() ? &values[i] : nullptr;
    };
    // One buffer per thread, reused so that a lookup need not allocate a new string for each
    // value.
    thread_local std::string lowered;
    auto lookup = [](const std::unordered_map<std::string, std::string>* dict,
                     const std::string& key) -> const std::string* {
        if (!dict || dict->empty()) return nullptr;
        lowered.assign(key);
        // Only ASCII letters are folded. The dictionary's keys are compared as they are, so they
        // must be in lower case to be found.
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        auto it = dict->find(lowered);
        return it == dict->end() ? nullptr : &it->second;
    };
    for (const auto& e : entries_) {
        const auto* v1 = value_at(e.f1);
        switch (e.kind) {
        case Entry::field: out.push_back(v1 ? *v1 : std::nullopt); break;
        case Entry::translated:
            // Null stays null, and a value that the dictionary does not know passes through
            // unchanged.
            if (!v1 || !*v1) {
                out.emplace_back();
            } else if (const std::string* t = lookup(e.dict, **v1)) {
                out.emplace_back(*t);
            } else {
                out.push_back(*v1);
            }
            break;
        case Entry::pair: {
            const auto* v2 = value_at(e.f2);
            // A missing half counts as empty, so the result is never null. For values 1 and 2 the
            // lookup tries "1:2", then the wildcard "1:*", and otherwise writes "1:2" itself.
            std::string a = v1 && *v1 ? **v1 : std::string();
            std::string made = a + ":" + (v2 && *v2 ? **v2 : std::string());
            if (const std::string* t = lookup(e.dict, made)) out.emplace_back(*t);
            else if (const std::string* w = lookup(e.dict, a + ":*")) out.emplace_back(*w);
            else out.emplace_back(made);
        }
        }
    }
}

// Can hold duplicates and SIZE_MAX for unknown names, so users must check the range before they
// index with it.
std::vector<size_t> CompiledFieldMap::used_fields() const
{
    std::vector<size_t> out;
    for (const auto& e : entries_) {
        out.push_back(e.f1);
        if (e.kind == Entry::pair) out.push_back(e.f2);
    }
    return out;
}

// --- output lines -----------------------------------------------------------------------

PbLineMaker::PbLineMaker(std::vector<std::string> header) : header_(std::move(header)) {}

// Caches the encoded form, because texts such as names recur on many lines. Use the reference
// before the next call, which may empty the cache.
const std::string& PbLineMaker::encoded(const std::string& utf8)
{
    auto it = encoded_.find(utf8);
    if (it != encoded_.end()) return it->second;
    if (encoded_.size() > 100000) encoded_.clear();  // bounded: texts that never repeat stay few
    return encoded_.emplace(utf8, encode_for_file(utf8, "GB18030")).first->second;
}

std::string PbLineMaker::header_line()
{
    std::vector<std::optional<std::string>> fields(header_.begin(), header_.end());
    std::string line;
    append_csv_line(line, fields);
    return encode_for_file(line, "GB18030");
}

void PbLineMaker::line(std::string& out, const std::vector<std::string>& columns,
                       const std::vector<std::optional<std::string>>& values)
{
    auto& projection = projections_[&columns];
    if (projection.size() != header_.size()) {
        projection.clear();
        for (const auto& col : header_) projection.push_back(index_of(columns, col));
    }
    for (size_t c = 0; c < header_.size(); ++c) {
        if (c) out += ',';
        size_t i = projection[c];
        // The comma is already written, so a header column that the input does not supply, or a
        // null value, leaves an empty cell and the later columns keep their places.
        if (i >= values.size() || !values[i]) continue;
        const std::string& v = *values[i];
        // Combining the bytes with OR shows whether one of them has its top bit set. Pure ASCII is
        // the same in GB18030, so "CNY" is written directly, without a cache lookup.
        unsigned char high = 0;
        for (char ch : v) high |= static_cast<unsigned char>(ch);
        const bool ascii = high < 0x80;
        // quoting works the same on the encoded bytes: no GB18030 sequence holds , " or LF
        append_csv_field(out, ascii ? v : encoded(v));
    }
    out += "\r\n";
}

// --- shared frame -----------------------------------------------------------------------

bool PBTransfer::read_conf()
{
    const std::string path(pb_conf_file);
    std::error_code ec;
    // With the error code a failing check does not throw but counts as a missing file.
    if (!fs::exists(fs_path(path), ec)) {
        TLOG_ERROR(format("PB文件 [{}] 不存在.", path));
        return false;
    }
    try {
        conf = ConfIni::read(path);
    } catch (const std::exception& e) {
        // Drops the settings of an earlier call, so that get_result finds none instead of stale
        // ones.
        conf.reset();
        TLOG_ERROR(format("读取PB业务配置文件[{}]失败！{}", path, e.what()));
        return false;
    }
    TLOG_INFO(format("加载PB业务配置文件[{}]成功!", path));
    try {
        // A missing BACKUP_PATH is no failure: it becomes empty text, which switches backup_file
        // off. An unreadable file, however, ends the loading with false.
        backup_path = IniFile::read(std::string(sys_ini)).get("PB", "BACKUP_PATH").value_or("");
    } catch (const std::exception& e) {
        TLOG_ERROR("读取SYS.INI失败");
        TLOG_DEBUG(make_exception_str(e));
        return false;
    }
    return true;
}

std::vector<std::pair<std::string, std::optional<std::string>>> PBTransfer::get_result(const PbRecord& record,
                                                                                        const std::string& section)
{
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    if (record.values.empty() || !record.names) return out;
    if (!conf || !conf->has_section(section)) {
        TLOG_ERROR(missing_section_text(section));
        return out;
    }
    // Compiled anew on each call, which suits single records; the file conversions keep one map
    // for a whole table. A malformed entry throws from here.
    CompiledFieldMap map(*conf, section, *record.names);
    std::vector<std::optional<std::string>> values;
    map.map(record.values, values);
    for (size_t i = 0; i < values.size(); ++i) out.emplace_back(map.columns()[i], values[i]);
    return out;
}

void PBTransfer::backup_file(const std::string& folder, const std::string& file_name)
{
    if (backup_path.empty()) return;
    // A backup is an extra: its failure is logged and the converted lines stay.
    try {
        fs::path dir = fs_path(backup_path);
        fs::create_directories(dir);
        std::string stem = path_text(fs_path(file_name).stem());
        std::string stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
        // two backups of one file within the same second get a counter, never replace each other
        fs::path zip = dir / fs_path(format("{}_{}.zip", stem, stamp));
        // For "deals" this tries deals_20240131-093000_1.zip, then _2, until a name is free.
        for (int n = 1; fs::exists(zip); ++n) zip = dir / fs_path(format("{}_{}_{}.zip", stem, stamp, n));
        write_zip_single(path_text(zip), path_text(fs_path(folder) / fs_path(file_name)), file_name);
    } catch (const std::exception& e) {
        TLOG_DEBUG(make_exception_str(e));
    }
}

void PBTransfer::run(const std::vector<ConditionPBPtr>&) { transfer(); }

static void not_built(int broker_type)
{
    TLOG_ERROR(format("暂不支持[{}]的PB文件转换", broker_type_text(broker_type)));
}
// For these four kinds a run logs one error and returns normally, without reading the conditions.
void PBTransferXT::run(const std::vector<ConditionPBPtr>&) { not_built(broker_type); }
void PBTransferJZ::run(const std::vector<ConditionPBPtr>&) { not_built(broker_type); }
void PBTransferPTrade::run(const std::vector<ConditionPBPtr>&) { not_built(broker_type); }
void PBTransferIMS::run(const std::vector<ConditionPBPtr>&) { not_built(broker_type); }

// --- 恒生 -------------------------------------------------------------------------------

namespace {

// Carries a field map error past the handler for unreadable files. It is not a std::exception, so
// convert_file can tell a faulty configuration from a faulty input and rethrow the original error.
struct MapFailure {
    std::exception_ptr e;
};

// A DBF table opened for conversion, with the row's filter resolved against its fields.
struct OpenTable {
    // Members are initialised in the order of declaration: `names` is read from `table` after the
    // move, and `filter` and `filter_mask` need `names`. Keep this order.
    DbfTable table;
    std::vector<std::string> names;
    CompiledFieldFilter filter;
    // One flag per field, set for those needed to accept or reject a record, so that rejected
    // records are not read in full.
    std::vector<char> filter_mask;
    OpenTable(DbfTable t, const ConditionPB& row, const std::vector<std::string>& extra)
        : table(std::move(t)), names(field_names(table)), filter(row.field_filter, names), filter_mask(names.size(), 0)
    {
        for (size_t i : filter.used_fields())
            if (i < names.size()) filter_mask[i] = 1;
        for (const auto& e : extra)
            if (size_t i = index_of(names, e); i < names.size()) filter_mask[i] = 1;
    }
    static std::vector<std::string> field_names(const DbfTable& t)
    {
        std::vector<std::string> n;
        for (const auto& f : t.fields()) n.push_back(f.name);
        return n;
    }
    // The field map for the table; a malformed entry fails the whole file.
    std::unique_ptr<CompiledFieldMap> field_map(const ConfIni& conf, const std::string& section,
                                                std::vector<char>& mask) const
    {
        std::unique_ptr<CompiledFieldMap> map;
        try {
            map = std::make_unique<CompiledFieldMap>(conf, section, names);
        } catch (...) {
            throw MapFailure{std::current_exception()};
        }
        if (map->missing()) TLOG_ERROR(missing_section_text(section));
        // A second mask, for the fields that the map uses. The filter's own fields are in it only
        // if the map needs them too.
        mask.assign(names.size(), 0);
        for (size_t f : map->used_fields())
            if (f < names.size()) mask[f] = 1;
        return map;
    }
};

void unsupported(const std::exception& e)
{
    TLOG_ERROR("不支持的格式！");
    TLOG_DEBUG(make_exception_str(e));
}

// Converts one input file into `out`. A file that cannot be read gives "不支持的格式！" and
// yields nothing; a malformed field map fails the file as a whole. Either way the lines the
// file had added are taken back.
template <class Convert>
void convert_file(PbOutput& out, Convert convert)
{
    const size_t start = out.mark();
    try {
        convert();
    } catch (const MapFailure& f) {
        out.rollback(start);
        // Ends up in the handler of PBTransferHS::run, which logs the file name and skips the
        // backup. The case below returns normally, so an unreadable file is still backed up.
        std::rethrow_exception(f.e);
    } catch (const std::exception& e) {
        out.rollback(start);
        unsupported(e);
    }
}

// Deal number -> position of its line: open addressing over hashes, the numbers themselves
// kept one after another in one buffer. Much lighter than a node-based map for millions of deals.
class DealIndex {
public:
    // The position stored for the deal, or stores `position` and gives npos.
    size_t find_or_insert(std::string_view deal, size_t position)
    {
        // Keeps at most 70% of the slots in use: 1024 slots grow before the 717th deal goes in.
        // The free slots are what ends the probing loop below, and the first call allocates the
        // table here.
        if ((count_ + 1) * 10 > slots_.size() * 7) grow();
        // The lowest bit is forced on because a hash of 0 marks an empty slot.
        uint32_t h = static_cast<uint32_t>(std::hash<std::string_view>{}(deal)) | 1u;
        // The slot count starts at 1024 and doubles, so it stays a power of two and the mask works
        // as a modulo.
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
            // Different deals can share a hash, so the text decides. Comparing the hash first
            // avoids most text comparisons.
            if (s.hash == h && std::string_view(keys_).substr(s.key, s.len) == deal) return s.position;
        }
    }

private:
    struct Slot {
        uint32_t hash = 0;  // 0: empty
        // An offset into keys_ and not a pointer, because the buffer may move as it grows.
        uint32_t key = 0;
        uint32_t len = 0;
        uint32_t position = 0;
    };
    void grow()
    {
        // Places the slots again by their stored hashes. The entries are already distinct, so no
        // texts are compared, and keys_ and count_ stay as they are.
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

}  // namespace

// --- output file ------------------------------------------------------------------------

PbOutput::PbOutput(const std::string& path)
{
    try {
        writer_ = std::make_unique<CsvFileWriter>(path, "GB18030");
    } catch (...) {
        // Kept for commit, so that the inputs are still converted and their messages logged before
        // the failure is reported.
        open_failure_ = std::current_exception();
    }
}

PbOutput::~PbOutput() = default;

void PbOutput::line_done()
{
    // Writes out in pieces of at least 64 KiB. Call it only after a whole line. Without a writer
    // the text is dropped, so memory stays bounded even when the output could not be opened.
    if (buffer_.size() < (1 << 16)) return;
    if (writer_) writer_->write_raw(buffer_);
    buffer_.clear();
}

size_t PbOutput::mark()
{
    line_done();
    // A position in the whole output, not in the buffer: 70000 bytes written and 500 waiting give
    // 70500.
    return (writer_ ? writer_->bytes_written() : 0) + buffer_.size();
}

void PbOutput::rollback(size_t mark)
{
    size_t written = writer_ ? writer_->bytes_written() : 0;
    // The lines to remove are all still in the buffer. With 70000 bytes written, a mark of 70500
    // and 2000 bytes waiting, the buffer is cut back to its first 500.
    if (mark >= written) {
        buffer_.resize(mark - written);
        return;
    }
    // Part of the lines has reached the writer, so the whole buffer is newer than the mark and
    // goes, and the written part is cut back to the mark.
    buffer_.clear();
    if (writer_) writer_->truncate_to(mark);
}

void PbOutput::commit()
{
    // writer_ is null only when opening failed, so it can be used without a check after this line.
    if (open_failure_) std::rethrow_exception(open_failure_);
    writer_->write_raw(buffer_);
    buffer_.clear();
    writer_->commit();
}

// --- 恒生 conversions -------------------------------------------------------------------

void PBTransferHS::transfer_trealdeal(const std::string& path, const ConditionPB& row, PbLineMaker& lines,
                                      PbOutput& out)
{
    TLOG_INFO("开始处理PB的TrealDeal文件：" + path);
    convert_file(out, [&] {
        OpenTable t(DbfTable::open(path), row, {"CJBH"});
        const size_t deal_field = index_of(t.names, "CJBH");
        // Stands in for a missing deal number. The leading control character keeps it apart from
        // ordinary numbers. The records without a number share this key, so they count as one
        // deal.
        const std::string no_deal("\x01none", 5);
        // first pass: the accepted records; of several with one deal number the last one
        // counts, in the place of the first
        DealIndex by_deal;
        // Holds record numbers in output order and no values, which keeps memory small for large
        // tables.
        std::vector<uint32_t> winners;
        DbfRecord values;
        for (size_t i = 0; i < t.table.record_count(); ++i) {
            if (!t.table.read(i, values, t.filter_mask) || !t.filter.match(values)) continue;
            const std::string& deal =
                deal_field < values.size() && values[deal_field] ? *values[deal_field] : no_deal;
            // Records 0, 1 and 2 with deals A, B and A give winners {2, 1}: A keeps the first
            // place but takes its values from record 2.
            size_t earlier = by_deal.find_or_insert(deal, winners.size());
            if (earlier == std::string::npos) winners.push_back(static_cast<uint32_t>(i));
            else winners[earlier] = static_cast<uint32_t>(i);
        }
        if (winners.empty()) {
            TLOG_INFO(format("文件中未解析出流水:{}", path_text(fs_path(row.output_file).stem())));
            return;
        }
        // second pass: map and write them
        std::vector<char> map_mask;
        // Compiled only when there is something to write, so a table without accepted records
        // raises no map error.
        auto map = t.field_map(*conf, "HS.FieldMap", map_mask);
        std::vector<std::optional<std::string>> mapped;
        for (uint32_t i : winners) {
            // Read again because the first pass asked only for the filter's fields and the deal
            // number.
            t.table.read(i, values, map_mask);
            map->map(values, mapped);
            lines.line(out.buffer(), map->columns(), mapped);
            out.line_done();
        }
    });
}

void PBTransferHS::transfer_cc(const std::string& path, const ConditionPB& row, PbLineMaker& lines, PbOutput& out)
{
    TLOG_INFO("开始处理PB持仓文件：" + path);
    convert_file(out, [&] {
        OpenTable t(DbfTable::open(path), row, {});
        std::unique_ptr<CompiledFieldMap> map;
        std::vector<char> map_mask;
        DbfRecord values;
        std::vector<std::optional<std::string>> mapped;
        size_t count = 0;
        for (size_t i = 0; i < t.table.record_count(); ++i) {
            if (!t.table.read(i, values, t.filter_mask) || !t.filter.match(values)) continue;
            // Built at the first accepted record and kept for the rest of the table. Positions are
            // not merged, so one pass is enough.
            if (!map) map = t.field_map(*conf, "HS.FieldMap.CC", map_mask);
            t.table.read(i, values, map_mask);
            map->map(values, mapped);
            lines.line(out.buffer(), map->columns(), mapped);
            out.line_done();
            ++count;
        }
        if (count == 0) TLOG_INFO(format("文件中未解析出持仓:{}", path));
    });
}

void PBTransferHS::transfer_zj(const std::string& path, const ConditionPB& row, PbLineMaker& lines, PbOutput& out)
{
    TLOG_INFO("开始处理PB资金文件：" + path);
    // PbLineMaker matches columns by name, so these texts fill a cell only where the header has
    // the same names.
    static const std::vector<std::string> cash_columns = {"证券代码", "业务名称", "成交数量", "成交金额"};
    const size_t start = out.mark();
    size_t count = 0;
    try {
        auto rows = read_csv_file(path, "GB18030");
        // Goes to the handler below, so an empty file is reported as an unsupported format.
        if (rows.empty()) throw Error("文件没有标题行");
        const std::vector<std::string> names = rows.front();
        CompiledFieldFilter filter(row.field_filter, names);
        // A file may lack either column; its index is then SIZE_MAX and no line of that kind is
        // made.
        size_t in_idx = index_of(names, "入金"), out_idx = index_of(names, "出金");
        std::vector<std::optional<std::string>> values;
        for (size_t r = 1; r < rows.size(); ++r) {
            if (rows[r].size() == 1 && rows[r][0].empty()) continue;  // an empty line
            values.assign(names.size(), std::nullopt);
            // Cells beyond the header are ignored, and those missing from a short row stay null.
            for (size_t i = 0; i < names.size() && i < rows[r].size(); ++i) values[i] = rows[r][i];
            if (!filter.match(values)) continue;
            // One row can give two lines: 入金 500 and 出金 200 make a deposit of 500 and a withdrawal
            // of 200.
            for (auto [idx, business] : {std::pair{in_idx, "资金存入"}, std::pair{out_idx, "资金取出"}}) {
                if (idx >= values.size() || !values[idx]) continue;
                const std::string& amount = *values[idx];
                // Compares text, not numbers: only an empty cell or exactly "0" is passed over.
                if (amount.empty() || amount == "0") continue;
                // The amount fills both the quantity and the money column.
                lines.line(out.buffer(), cash_columns, {std::string("CNY"), std::string(business), amount, amount});
                out.line_done();
                ++count;
            }
        }
    } catch (const std::exception& e) {
        out.rollback(start);
        unsupported(e);
        return;
    }
    if (count == 0) TLOG_INFO(format("文件中未解析出资金:{}", path));
}

void PBTransferHS::run(const std::vector<ConditionPBPtr>& conditions)
{
    if (!read_conf()) return;
    // Taken once, so a run that passes midnight keeps one date for file names and input selection.
    const std::string today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toStdString();
    // Conditions with the same output path share one file, which is opened and committed once.
    // Within a group they keep their order. Null rows are left out, so no group is empty.
    std::map<std::string, std::vector<ConditionPBPtr>> groups;
    for (const auto& row : conditions)
        if (row) groups[path_text(fs_path(row->output_path) / fs_path(row->output_file))].push_back(row);

    for (const auto& [output, rows] : groups) {
        // Each output stands alone: a failure here is logged and the next one still runs.
        try {
            std::vector<std::string> header;
            for (const auto& row : rows) {
                // The first section that has keys gives the header for the whole output. A missing
                // section found before that abandons the output before its file is opened.
                std::string section = field_section_map(row->file_type);
                if (section.empty() || !conf->has_section(section))
                    throw Error(missing_section_text(section.empty() ? pb_file_type_text(row->file_type) : section));
                header = conf->keys(section);
                if (!header.empty()) break;
            }
            PbLineMaker lines(header);
            const auto& first = rows.front();
            const std::string dated = dated_output_path(first->output_path, first->output_file, today);
            // the output is written as the files are converted and appears when complete
            PbOutput out(dated);
            // Goes in before the first mark is taken, so no rollback can remove the header.
            out.buffer() += lines.header_line();
            for (const auto& row : rows) {
                std::vector<std::string> keys;
                for (auto& k : split(row->input_file, ';'))
                    if (!k.empty()) keys.push_back(k);
                // Without a setting the name of the file type serves as the search key.
                if (row->input_file.empty()) keys = {pb_file_type_text(row->file_type)};
                for (const auto& [folder, name] : get_file_from_path(row->input_path, keys, {}, false)) {
                    if (name.find(today) == std::string::npos) {
                        TLOG_DEBUG(format("非当天[{}]pb文件：{}", today, name));
                        continue;
                    }
                    TLOG_INFO(format("开始处理文件：{}", name));
                    const std::string path = path_text(fs_path(folder) / fs_path(name));
                    // A second guard around the whole input, for errors that leave the transfer
                    // method. Where convert_file has already rolled back, this mark is the same
                    // position and nothing more is removed.
                    const size_t before = out.mark();
                    try {
                        switch (row->file_type) {
                        case PBFileTypeTrealdeal: transfer_trealdeal(path, *row, lines, out); break;
                        case PBFileTypeCC: transfer_cc(path, *row, lines, out); break;
                        case PBFileTypeZJ: transfer_zj(path, *row, lines, out); break;
                        default: continue;  // nothing to convert, nothing to back up
                        }
                        backup_file(folder, name);
                    } catch (const std::exception& e) {
                        out.rollback(before);
                        TLOG_ERROR(format("处理PB文件错误：{}", name));
                        TLOG_DEBUG(make_exception_str(e));
                    }
                }
            }

            try {
                // Caught here so that the message names the dated file, and `continue` skips the
                // success line.
                out.commit();
            } catch (const std::exception& e) {
                TLOG_ERROR("保存结果文件出错。" + dated);
                TLOG_DEBUG(make_exception_str(e));
                continue;
            }
            TLOG_INFO(format("输出文件：{}", output));
        } catch (const std::exception& e) {
            TLOG_DEBUG(make_exception_str(e));
        }
    }
}

}  // namespace tavrin
