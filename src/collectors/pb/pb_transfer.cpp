/*
 * Turns broker records into GB18030 CSV lines and writes them to an output file that appears only
 * on commit. A CompiledFieldMap resolves a configuration section against one table's field names,
 * its map() turns each record into column values, PBLineMaker puts those under the group's header,
 * and PBOutput buffers the lines and hands them to the file in blocks. read_conf() must succeed
 * first, since it fills the configuration and backup folder that get_result() and backup_file()
 * rely on. PBOutput positions from mark() let a failed input be taken back until commit().
 */
#include "collectors/pb/pb_transfer.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "collectors/pb/pb_kind.h"
#include "collectors/pb/pb_transfer_hs.h"
#include "collectors/pb/pb_transfer_ims.h"
#include "collectors/pb/pb_transfer_jz.h"
#include "collectors/pb/pb_transfer_ptrade.h"
#include "collectors/pb/pb_transfer_xt.h"
#include "formats/archive.h"
#include "formats/dbf.h"
#include "platform/local_time.h"
#include "util/codec.h"
#include "util/constants.h"
#include "util/csv_reader.h"
#include "util/csv_writer.h"
#include "util/exception.h"
#include "util/file_discovery.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/settings_ini.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

// --- records ----------------------------------------------------------------------------

static FieldTable transfer_fields() { return Fields<PBTransfer>().integer("broker_type", &PBTransfer::broker_type); }

const FieldTable& PBTransfer::field_table()
{
    static const FieldTable t = transfer_fields();
    return t;
}

PBTransferPtr broker_type_map(int type)
{
    switch (type) {
    case BrokerTypeXT: return std::make_shared<PBTransferXT>();
    case BrokerTypeJZ: return std::make_shared<PBTransferJZ>();
    case BrokerTypePT: return std::make_shared<PBTransferPTrade>();
    case BrokerTypeIMS: return std::make_shared<PBTransferIMS>();
    // BrokerTypeHS has no case of its own and arrives here together with unknown values.
    default: return std::make_shared<PBTransferHS>();
    }
}

std::string dated_output_path(const std::string& output_path, const std::string& output_file, const std::string& date)
{
    // stem() and extension() look at the last path component only, so a folder inside output_file
    // is dropped: "sub/deal.csv" becomes "deal[20210127].csv" directly under output_path.
    fs::path file = fs_path(output_file);
    std::string name = path_text(file.stem()) + "[" + date + "]" + path_text(file.extension());
    return path_text(app_path(output_path) / fs_path(name));
}

// --- field maps -------------------------------------------------------------------------

size_t field_index(const std::vector<std::string>& names, const std::string& name)
{
    // The comparison is exact, case included, and the first of several equal names wins.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return SIZE_MAX;
}

std::string missing_section_text(const std::string& section)
{
    return format("配置文件 [{}] 中缺少配置项：{}", pb_conf_file, section);
}

// A source entry has one of three forms: "F" copies a field, "F,D" translates it through section
// D, and "F1:F2,D" translates two fields joined by a colon. More than two parts on either
// separator is an error that names the entry.
CompiledFieldMap::CompiledFieldMap(const ConfIni& conf, const std::string& section,
                                   const std::vector<std::string>& names)
{
    auto cols = std::make_shared<std::vector<std::string>>();
    if (!conf.has_section(section)) {
        missing_ = true;
        // The empty list is still set, because columns() dereferences the pointer without a check.
        columns_ = cols;
        return;
    }
    for (const std::string& key : conf.keys(section)) {
        std::string source = conf.get(section, key).value_or("");
        auto parts = split_text(source, ',');
        if (parts.size() > 2) throw Error(format("字段映射格式错误：[{}] {} = {}", section, key, source));
        Entry e;
        if (parts.size() == 2) {
            // std::map nodes stay in place when others are added, so the pointer stored in the
            // entry outlives later insertions into dicts_.
            auto& dict = dicts_[parts[1]];
            // Filled at the first entry that names the dictionary and shared by later ones. If its
            // section does not exist the dictionary stays empty, and values then pass through
            // untranslated.
            if (dict.empty() && conf.has_section(parts[1]))
                for (const auto& k : conf.keys(parts[1])) dict[k] = conf.get(parts[1], k).value_or("");
            e.dict = &dict;
            auto fields = split_text(parts[0], ':');
            if (fields.size() > 2) throw Error(format("字段映射格式错误：[{}] {} = {}", section, key, source));
            if (fields.size() == 2) {
                e.kind = Entry::pair;
                e.f1 = field_index(names, fields[0]);
                e.f2 = field_index(names, fields[1]);
            } else {
                e.kind = Entry::translated;
                e.f1 = field_index(names, fields[0]);
            }
        } else {
            // Without a comma the whole text is the field name, even if it holds a colon. A field
            // the table lacks leaves SIZE_MAX here, and map() then gives an empty value.
            e.f1 = field_index(names, source);
        }
        // Both lists grow together: position i in the columns names the i-th value that map()
        // produces.
        cols->push_back(key);
        entries_.push_back(e);
    }
    columns_ = cols;
}

void CompiledFieldMap::map(const std::vector<std::optional<std::string>>& values,
                           std::vector<std::optional<std::string>>& out) const
{
    out.clear();
    // Also covers SIZE_MAX and records shorter than the field list: both give null rather than an
    // access out of range.
    auto value_at = [&](size_t i) -> const std::optional<std::string>* {
        return i < values.size() ? &values[i] : nullptr;
    };
    // One buffer per thread saves an allocation per lookup and lets several threads call map() on
    // the same object.
    thread_local std::string lowered;
    auto lookup = [](const std::unordered_map<std::string, std::string>* dict,
                     const std::string& key) -> const std::string* {
        if (!dict || dict->empty()) return nullptr;
        lowered.assign(key);
        // Only A to Z are lowered, and only in the looked-up text, so a dictionary key has to be
        // lower case to be found.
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
            if (!v1 || !*v1) {
                out.emplace_back();
            } else if (const std::string* t = lookup(e.dict, **v1)) {
                out.emplace_back(*t);
            } else {
                // A value the dictionary does not know is kept as it stands.
                out.push_back(*v1);
            }
            break;
        // Tries the exact pair, then a wildcard on the second part, then falls back to the joined
        // text. For values 1 and 2 that is "1:2", then "1:*", then the literal "1:2". Absent parts
        // count as empty text, so the result is never null.
        case Entry::pair: {
            const auto* v2 = value_at(e.f2);
            std::string a = v1 && *v1 ? **v1 : std::string();
            std::string made = a + ":" + (v2 && *v2 ? **v2 : std::string());
            if (const std::string* t = lookup(e.dict, made)) out.emplace_back(*t);
            else if (const std::string* w = lookup(e.dict, a + ":*")) out.emplace_back(*w);
            else out.emplace_back(made);
        }
        }
    }
}

// The list may hold duplicates, and SIZE_MAX for fields the table lacks, so callers must check
// each index before using it.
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

PBLineMaker::PBLineMaker(std::vector<std::string> header) : header_(std::move(header)) {}

std::string PBLineMaker::header_line()
{
    std::vector<std::optional<std::string>> fields(header_.begin(), header_.end());
    std::string line;
    append_csv_line(line, fields);
    return encode_for_file(line, "GB18030");
}

const std::vector<size_t>& PBLineMaker::projection_for(const std::vector<std::string>& columns)
{
    // projection[c] is the position of header column c in `columns`: header {a, b} over columns
    // {b, c} gives {SIZE_MAX, 0}, and line() leaves the first one empty. The reference stays valid
    // when other lists are added, which last_projection_ depends on.
    auto& projection = projections_[&columns];
    if (projection.size() != header_.size()) {
        projection.clear();
        for (const auto& col : header_) projection.push_back(field_index(columns, col));
    }
    return projection;
}

void PBLineMaker::append_encoded(std::string& out, std::string_view v)
{
    // quoting works the same on the encoded bytes: no GB18030 sequence holds , " or LF
    auto it = encoded_.find(v);
    if (it == encoded_.end()) {
        // Clearing invalidates iterators, so it has to come before the emplace that sets `it`
        // again.
        if (encoded_.size() > 100000) encoded_.clear();  // bounded: texts that never repeat stay few
        it = encoded_.emplace(std::string(v), encode_for_file(v, "GB18030")).first;
    }
    append_csv_field(out, it->second);
}

// --- shared frame -----------------------------------------------------------------------

bool PBTransfer::read_conf()
{
    const std::string path(pb_conf_file);
    std::error_code ec;
    // With the error code form a path that cannot be examined counts as absent instead of
    // throwing.
    if (!fs::exists(app_path(path), ec)) {
        TLOG_ERROR(format("PB文件 [{}] 不存在.", path));
        return false;
    }
    try {
        conf = ConfIni::read(app_file(path));
    } catch (const std::exception& e) {
        // A failed read throws before the assignment, so without this the configuration of an
        // earlier call would stay in use.
        conf.reset();
        TLOG_ERROR(format("读取PB业务配置文件[{}]失败！{}", path, e.what()));
        return false;
    }
    TLOG_INFO(format("加载PB业务配置文件[{}]成功!", path));
    try {
        // A missing key gives an empty path, which turns backups off in backup_file().
        backup_path = IniFile::read(app_file(sys_ini)).get("PB", "BACKUP_PATH").value_or("");
    } catch (const std::exception& e) {
        TLOG_ERROR("读取SYS.INI失败");
        TLOG_DEBUG(make_exception_str(e));
        return false;
    }
    // a control character (a NUL among them) cannot be part of a folder name
    if (has_control_character(backup_path)) {
        TLOG_ERROR("[PB] BACKUP_PATH 含有控制字符，不是有效的路径");
        backup_path.clear();
        return false;
    }
    return true;
}

std::vector<std::pair<std::string, std::optional<std::string>>> PBTransfer::get_result(const PBRecord& record,
                                                                                       const std::string& section)
{
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    if (record.values.empty() || !record.names) return out;
    if (!conf || !conf->has_section(section)) {
        TLOG_ERROR(missing_section_text(section));
        return out;
    }
    // The section is compiled anew on each call, so this suits single records; loops over a table
    // keep one CompiledFieldMap instead. A malformed entry throws from here.
    CompiledFieldMap map(*conf, section, *record.names);
    std::vector<std::optional<std::string>> values;
    map.map(record.values, values);
    for (size_t i = 0; i < values.size(); ++i) out.emplace_back(map.columns()[i], values[i]);
    return out;
}

void PBTransfer::backup_file(const std::string& folder, const std::string& file_name)
{
    if (backup_path.empty()) return;
    try {
        fs::path dir = app_path(backup_path);
        fs::create_directories(dir);
        std::string stem = path_text(fs_path(file_name).stem());
        std::string stamp = platform::local_time_text("%Y%m%d-%H%M%S");
        // two backups of one file within the same second get a counter, never replace each other
        fs::path zip = dir / fs_path(format("{}_{}.zip", stem, stamp));
        constexpr int max_tries = 1000;
        // Names run from deal_20210127-093000.zip through deal_20210127-093000_1.zip up to _1000.
        // If that one exists too, the error is caught below and logged like any other backup
        // failure.
        for (int n = 1; fs::exists(zip); ++n) {
            if (n > max_tries) throw Error(format("备份文件名已用尽：{}", path_text(dir / fs_path(stem))));
            zip = dir / fs_path(format("{}_{}_{}.zip", stem, stamp, n));
        }
        write_zip_single(path_text(zip), path_text(fs_path(folder) / fs_path(file_name)), file_name);
    } catch (const std::exception& e) {
        // the input stays where it is, but the operator must know it has no backup
        TLOG_ERROR(format("备份PB文件失败：{}", path_text(fs_path(folder) / fs_path(file_name))));
        TLOG_DEBUG(make_exception_str(e));
    }
}

// The base ignores the conditions; a broker class either overrides transfer() or, like
// PBTransferHS, replaces run() itself.
void PBTransfer::run(const std::vector<ConditionPBPtr>&) { transfer(); }

void report_unsupported(const std::exception& e)
{
    TLOG_ERROR("不支持的格式！");
    TLOG_DEBUG(make_exception_str(e));
}

bool table_extension(const std::string& path)
{
    // Lower-casing first makes ".DBF" count as well.
    const std::string ext = to_lower(path_text(fs_path(path).extension()));
    return ext == ".dbf" || ext == ".csv";
}

std::vector<std::pair<std::string, std::string>> pb_group_files(const std::string& folder,
                                                                const std::vector<std::string>& keys,
                                                                std::vector<std::string>& withheld)
{
    try {
        return input_files(folder, keys, {}, false);
    } catch (const InputFolderError& e) {
        TLOG_ERROR(e.what());
        withheld.push_back(e.what());
        return {};
    }
}

std::vector<std::pair<std::string, std::string>> pb_row_files(const std::string& folder,
                                                              const std::vector<std::string>& keys)
{
    std::vector<std::string> unused;  // each file's output stands alone: nothing to withhold
    return pb_group_files(folder, keys, unused);
}

void report_output_withheld(const std::string& output, const std::vector<std::string>& causes)
{
    TLOG_ERROR(format("输入不完整，本次不写出输出文件：{}（{}）", output, join(causes, "；")));
}

// --- output file ------------------------------------------------------------------------

PBOutput::PBOutput(const std::string& path) : path_(path)
{
    try {
        writer_ = std::make_unique<CsvFileWriter>(path, "GB18030");
    } catch (...) {
        open_failure_ = std::current_exception();
    }
}

PBOutput::~PBOutput() = default;

void PBOutput::line_done()
{
    if (buffer_.size() < csv_write_block) return;
    // Without a writer the block is simply discarded, which keeps memory bounded while the inputs
    // are still read.
    if (writer_) writer_->write_raw(buffer_);
    buffer_.clear();
}

void PBOutput::append(std::string_view lines)
{
    if (lines.size() < csv_write_block || !writer_) {
        buffer_ += lines;
        line_done();
        return;
    }
    // What is buffered came earlier, so it must reach the file before the large block.
    if (!buffer_.empty()) writer_->write_raw(buffer_);
    buffer_.clear();
    writer_->write_raw(lines);
}

size_t PBOutput::mark()
{
    line_done();
    // A position in the whole output, counting bytes in the file and bytes still buffered.
    return (writer_ ? writer_->bytes_written() : 0) + buffer_.size();
}

void PBOutput::rollback(size_t mark)
{
    size_t written = writer_ ? writer_->bytes_written() : 0;
    // With 1000 bytes written and 200 buffered, a mark of 1100 cuts the buffer to 100 bytes. A
    // mark of 900 lies in the file already, so the buffer is dropped and the file shortened to
    // 900.
    if (mark >= written) {
        buffer_.resize(mark - written);
        return;
    }
    buffer_.clear();
    if (writer_) writer_->truncate_to(mark);
}

void PBOutput::commit()
{
    // Must come first: after a failed open writer_ is null.
    if (open_failure_) std::rethrow_exception(open_failure_);
    writer_->write_raw(buffer_);
    buffer_.clear();
    writer_->commit();
}

void PBOutput::report_written() const
{
    if (writer_) TLOG_INFO(format("写出文件：{}，共{}行", path_, writer_->data_rows()));
}

}  // namespace tavrin
