#include "model/pb/pb_transfer.h"

#include <QDate>
#include <QDateTime>

#include <filesystem>
#include <unordered_map>

#include "formats/archive.h"
#include "formats/dbf.h"
#include "util/constants.h"
#include "util/csv.h"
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
    switch (type) {
    case BrokerTypeXT: return std::make_shared<PBTransferXT>();
    case BrokerTypeJZ: return std::make_shared<PBTransferJZ>();
    case BrokerTypePT: return std::make_shared<PBTransferPTrade>();
    case BrokerTypeIMS: return std::make_shared<PBTransferIMS>();
    default: return std::make_shared<PBTransferHS>();
    }
}

std::string dated_output_path(const std::string& output_path, const std::string& output_file, const std::string& date)
{
    fs::path file = fs_path(output_file);
    std::string name = path_text(file.stem()) + "[" + date + "]" + path_text(file.extension());
    return path_text(fs_path(output_path) / fs_path(name));
}

// --- field maps -------------------------------------------------------------------------

namespace {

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

CompiledFieldMap::CompiledFieldMap(const ConfIni& conf, const std::string& section, const std::vector<std::string>& names)
{
    auto cols = std::make_shared<std::vector<std::string>>();
    if (!conf.has_section(section)) {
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
            if (dict.empty() && conf.has_section(parts[1]))
                for (const auto& k : conf.keys(parts[1])) dict[k] = conf.get(parts[1], k).value_or("");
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
            e.f1 = index_of(names, source);
        }
        cols->push_back(key);
        entries_.push_back(e);
    }
    columns_ = cols;
}

std::vector<std::optional<std::string>> CompiledFieldMap::map(const std::vector<std::optional<std::string>>& values) const
{
    std::vector<std::optional<std::string>> out;
    out.reserve(entries_.size());
    auto value_at = [&](size_t i) -> const std::optional<std::string>* {
        return i < values.size() ? &values[i] : nullptr;
    };
    auto lookup = [](const std::unordered_map<std::string, std::string>* dict,
                     const std::string& key) -> const std::string* {
        if (!dict || dict->empty()) return nullptr;
        auto it = dict->find(to_lower(key));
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
                out.push_back(*v1);
            }
            break;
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
    return out;
}

// --- shared frame -----------------------------------------------------------------------

bool PBTransfer::read_conf()
{
    const std::string path(pb_conf_file);
    std::error_code ec;
    if (!fs::exists(fs_path(path), ec)) {
        TLOG_ERROR(format("PB文件 [{}] 不存在.", path));
        return false;
    }
    try {
        conf = ConfIni::read(path);
    } catch (const std::exception& e) {
        conf.reset();
        TLOG_ERROR(format("读取PB业务配置文件[{}]失败！{}", path, e.what()));
        return false;
    }
    TLOG_INFO(format("加载PB业务配置文件[{}]成功!", path));
    try {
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
    CompiledFieldMap map(*conf, section, *record.names);
    auto values = map.map(record.values);
    for (size_t i = 0; i < values.size(); ++i) out.emplace_back((*map.columns())[i], values[i]);
    return out;
}

void PBTransfer::backup_file(const std::string& folder, const std::string& file_name)
{
    if (backup_path.empty()) return;
    try {
        fs::path dir = fs_path(backup_path);
        fs::create_directories(dir);
        std::string stem = path_text(fs_path(file_name).stem());
        std::string stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
        // two backups of one file within the same second get a counter, never replace each other
        fs::path zip = dir / fs_path(format("{}_{}.zip", stem, stamp));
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
void PBTransferXT::run(const std::vector<ConditionPBPtr>&) { not_built(broker_type); }
void PBTransferJZ::run(const std::vector<ConditionPBPtr>&) { not_built(broker_type); }
void PBTransferPTrade::run(const std::vector<ConditionPBPtr>&) { not_built(broker_type); }
void PBTransferIMS::run(const std::vector<ConditionPBPtr>&) { not_built(broker_type); }

// --- 恒生 -------------------------------------------------------------------------------

namespace {

// Reads a DBF table record by record; "不支持的格式！" (and nothing) when it cannot be read.
template <class OnRecord>
bool each_dbf_record(const std::string& path, OnRecord on_record)
{
    try {
        DbfTable table = DbfTable::open(path);
        std::vector<std::string> names;
        for (const auto& f : table.fields()) names.push_back(f.name);
        DbfRecord values;
        on_record(names, nullptr);
        for (size_t i = 0; i < table.record_count(); ++i)
            if (table.read(i, values)) on_record(names, &values);
        return true;
    } catch (const std::exception& e) {
        TLOG_ERROR("不支持的格式！");
        TLOG_DEBUG(make_exception_str(e));
        return false;
    }
}

}  // namespace

std::vector<PbOutRecord> PBTransferHS::transfer_trealdeal(const std::string& path, const ConditionPB& row)
{
    TLOG_INFO("开始处理PB的TrealDeal文件：" + path);
    std::vector<PbOutRecord> results;
    std::unordered_map<std::string, size_t> by_deal;
    std::unique_ptr<CompiledFieldFilter> filter;
    std::unique_ptr<CompiledFieldMap> map;
    size_t deal_field = SIZE_MAX;
    const std::string no_deal("\x01none", 5);
    // the conversion of a table goes in one piece: its records, or nothing
    struct MapFailure {
        std::exception_ptr e;
    };
    bool ok = false;
    try {
        ok = each_dbf_record(path, [&](const std::vector<std::string>& names, const DbfRecord* values) {
            if (!values) {
                filter = std::make_unique<CompiledFieldFilter>(row.field_filter, names);
                deal_field = index_of(names, "CJBH");
                return;
            }
            if (!filter->match(*values)) return;
            if (!map) {
                try {
                    map = std::make_unique<CompiledFieldMap>(*conf, "HS.FieldMap", names);
                } catch (...) {
                    throw MapFailure{std::current_exception()};
                }
                if (map->missing()) TLOG_ERROR(missing_section_text("HS.FieldMap"));
            }
            PbOutRecord out{map->columns(), map->map(*values)};
            std::string deal = deal_field < values->size() && (*values)[deal_field] ? *(*values)[deal_field] : no_deal;
            auto [it, inserted] = by_deal.emplace(deal, results.size());
            if (inserted) results.push_back(std::move(out));
            else results[it->second] = std::move(out);
        });
    } catch (const MapFailure& f) {
        std::rethrow_exception(f.e);
    }
    if (!ok) return {};
    if (results.empty()) {
        TLOG_INFO(format("文件中未解析出流水:{}", path_text(fs_path(row.output_file).stem())));
        return {};
    }
    return results;
}

std::vector<PbOutRecord> PBTransferHS::transfer_cc(const std::string& path, const ConditionPB& row)
{
    TLOG_INFO("开始处理PB持仓文件：" + path);
    std::vector<PbOutRecord> results;
    std::unique_ptr<CompiledFieldFilter> filter;
    std::unique_ptr<CompiledFieldMap> map;
    struct MapFailure {
        std::exception_ptr e;
    };
    bool ok = false;
    try {
        ok = each_dbf_record(path, [&](const std::vector<std::string>& names, const DbfRecord* values) {
            if (!values) {
                filter = std::make_unique<CompiledFieldFilter>(row.field_filter, names);
                return;
            }
            if (!filter->match(*values)) return;
            if (!map) {
                try {
                    map = std::make_unique<CompiledFieldMap>(*conf, "HS.FieldMap.CC", names);
                } catch (...) {
                    throw MapFailure{std::current_exception()};
                }
                if (map->missing()) TLOG_ERROR(missing_section_text("HS.FieldMap.CC"));
            }
            results.push_back(PbOutRecord{map->columns(), map->map(*values)});
        });
    } catch (const MapFailure& f) {
        std::rethrow_exception(f.e);
    }
    if (!ok) return {};
    if (results.empty()) TLOG_INFO(format("文件中未解析出持仓:{}", path));
    return results;
}

std::vector<PbOutRecord> PBTransferHS::transfer_zj(const std::string& path, const ConditionPB& row)
{
    TLOG_INFO("开始处理PB资金文件：" + path);
    static const auto cash_columns =
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"证券代码", "业务名称", "成交数量", "成交金额"});
    std::vector<PbOutRecord> results;
    try {
        auto rows = read_csv_file(path, "GB18030");
        if (rows.empty()) throw Error("文件没有标题行");
        const std::vector<std::string> names = rows.front();
        CompiledFieldFilter filter(row.field_filter, names);
        size_t in_idx = index_of(names, "入金"), out_idx = index_of(names, "出金");
        std::vector<std::optional<std::string>> values;
        for (size_t r = 1; r < rows.size(); ++r) {
            if (rows[r].size() == 1 && rows[r][0].empty()) continue;  // an empty line
            values.assign(names.size(), std::nullopt);
            for (size_t i = 0; i < names.size() && i < rows[r].size(); ++i) values[i] = rows[r][i];
            if (!filter.match(values)) continue;
            for (auto [idx, business] : {std::pair{in_idx, "资金存入"}, std::pair{out_idx, "资金取出"}}) {
                if (idx >= values.size() || !values[idx]) continue;
                const std::string& amount = *values[idx];
                if (amount.empty() || amount == "0") continue;
                results.push_back(PbOutRecord{cash_columns, {std::string("CNY"), std::string(business), amount, amount}});
            }
        }
    } catch (const std::exception& e) {
        TLOG_ERROR("不支持的格式！");
        TLOG_DEBUG(make_exception_str(e));
        return {};
    }
    if (results.empty()) TLOG_INFO(format("文件中未解析出资金:{}", path));
    return results;
}

void PBTransferHS::run(const std::vector<ConditionPBPtr>& conditions)
{
    if (!read_conf()) return;
    const std::string today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toStdString();
    std::map<std::string, std::vector<ConditionPBPtr>> groups;
    for (const auto& row : conditions)
        if (row) groups[path_text(fs_path(row->output_path) / fs_path(row->output_file))].push_back(row);

    for (const auto& [output, rows] : groups) {
        try {
            std::shared_ptr<const std::vector<std::string>> header;
            for (const auto& row : rows) {
                std::string section = field_section_map(row->file_type);
                if (section.empty() || !conf->has_section(section))
                    throw Error(missing_section_text(section.empty() ? pb_file_type_text(row->file_type) : section));
                auto keys = conf->keys(section);
                if (!keys.empty()) {
                    header = std::make_shared<const std::vector<std::string>>(std::move(keys));
                    break;
                }
            }
            if (!header) header = std::make_shared<const std::vector<std::string>>();

            std::vector<PbOutRecord> records;
            for (const auto& row : rows) {
                std::vector<std::string> keys;
                for (auto& k : split(row->input_file, ';'))
                    if (!k.empty()) keys.push_back(k);
                if (row->input_file.empty()) keys = {pb_file_type_text(row->file_type)};
                for (const auto& [folder, name] : get_file_from_path(row->input_path, keys, {}, false)) {
                    if (name.find(today) == std::string::npos) {
                        TLOG_DEBUG(format("非当天[{}]pb文件：{}", today, name));
                        continue;
                    }
                    TLOG_INFO(format("开始处理文件：{}", name));
                    const std::string path = path_text(fs_path(folder) / fs_path(name));
                    try {
                        std::vector<PbOutRecord> got;
                        switch (row->file_type) {
                        case PBFileTypeTrealdeal: got = transfer_trealdeal(path, *row); break;
                        case PBFileTypeCC: got = transfer_cc(path, *row); break;
                        case PBFileTypeZJ: got = transfer_zj(path, *row); break;
                        default: continue;  // nothing to convert, nothing to back up
                        }
                        for (auto& r : got) records.push_back(std::move(r));
                        backup_file(folder, name);
                    } catch (const std::exception& e) {
                        TLOG_ERROR(format("处理PB文件错误：{}", name));
                        TLOG_DEBUG(make_exception_str(e));
                    }
                }
            }

            const auto& first = rows.front();
            const std::string dated = dated_output_path(first->output_path, first->output_file, today);
            try {
                CsvFileWriter writer(dated, "GB18030");
                writer.write_row(*header);
                std::map<const std::vector<std::string>*, std::vector<size_t>> index_cache;
                std::vector<std::optional<std::string>> line(header->size());
                for (const auto& rec : records) {
                    if (rec.columns && *rec.columns == *header) {
                        writer.write_row(rec.values);
                        continue;
                    }
                    auto& idx = index_cache[rec.columns.get()];
                    if (idx.empty() && !header->empty()) {
                        for (const auto& col : *header)
                            idx.push_back(rec.columns ? index_of(*rec.columns, col) : SIZE_MAX);
                    }
                    for (size_t c = 0; c < header->size(); ++c)
                        line[c] = idx[c] < rec.values.size() ? rec.values[idx[c]] : std::nullopt;
                    writer.write_row(line);
                }
                writer.commit();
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
