#include "collectors/eqd/filter_eqd.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <unordered_map>

#include "collectors/eqd/eqd_kind.h"
#include "util/codec.h"
#include "util/csv_writer.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

std::string value_of(const EQDRecord& record, const std::string& title)
{
    for (const auto& [t, v] : record)
        if (t == title) return v;
    return {};
}

std::string mapped(const std::map<std::string, std::string>& map, const std::string& key)
{
    auto it = map.find(key);
    return it == map.end() ? key : it->second;
}

// One output file as its records come: the columns in the order their titles first appear,
// and each record kept as its CSV line over the columns known when it came (a title first
// seen later only adds columns at the end, so the line stays right and is padded when
// written). A record costs its line, not a map of titles.
struct OutputFile {
    std::vector<std::string> columns;
    std::unordered_map<std::string, size_t> index;
    std::vector<std::pair<std::string, size_t>> lines;  // (line, columns it covers)
    bool complete = true;  // every query of the file was answered

    void add(const EQDRecord& record)
    {
        cells_.assign(columns.size(), nullptr);
        size_t width = 0;
        for (size_t place = 0; place < record.size(); ++place) {
            const auto& [title, value] = record[place];
            const size_t at = column_of(place, title);
            if (at >= cells_.size()) cells_.resize(at + 1, nullptr);
            cells_[at] = &value;
            width = std::max(width, at + 1);
        }
        std::string line;
        for (size_t i = 0; i < width; ++i) {
            if (i) line += ',';
            if (cells_[i]) append_csv_field(line, *cells_[i]);
        }
        lines.emplace_back(std::move(line), width);
    }

private:
    // The column of a title, added at the end when new; the records of a file mostly give
    // their titles in the same order, so the column of each place is tried first.
    size_t column_of(size_t place, const std::string& title)
    {
        if (place < by_place_.size() && columns[by_place_[place]] == title) return by_place_[place];
        auto it = index.find(title);
        if (it == index.end()) {
            it = index.emplace(title, columns.size()).first;
            columns.push_back(title);
        }
        if (place >= by_place_.size()) by_place_.resize(place + 1);
        by_place_[place] = it->second;
        return it->second;
    }
    std::vector<size_t> by_place_;
    std::vector<const std::string*> cells_;
};

}  // namespace

const FieldTable& ConditionEQD::field_table()
{
    static const FieldTable t = Fields<ConditionEQD>()
                                    .text("input_file", &ConditionEQD::input_file)
                                    .text("output_file", &ConditionEQD::output_file);
    return t;
}

bool ConditionEQD::equals(const Condition& other) const
{
    auto* o = dynamic_cast<const ConditionEQD*>(&other);
    return o && input_file == o->input_file;
}

const FieldTable& FilterEQD::field_table()
{
    static const FieldTable t =
        Fields<FilterEQD>()
            .text("name", &Filter::name)
            .record("client", static_cast<RecordPtr FilterEQD::*>(&Filter::client))
            .records("filter_conditions",
                     static_cast<std::vector<ConditionPtr> FilterEQD::*>(&Filter::filter_conditions))
            .text("import_condition_file", &Filter::import_condition_file)
            .boolean("real_deal", &FilterEQD::real_deal)
            .boolean("his_deal", &FilterEQD::his_deal)
            .boolean("hold", &FilterEQD::hold)
            .text("output_path", &FilterEQD::output_path)
            .integer("start_day", &FilterEQD::start_day)
            .text("prefix", &FilterEQD::prefix)
            .text("suffix", &FilterEQD::suffix);
    return t;
}

FilterEQD::FilterEQD()
{
    const std::string path = app_file("config/eqd/eqd_data_dict.json");
    try {
        const auto dict = nlohmann::json::parse(read_file(path));
        auto load = [&](const char* section, std::map<std::string, std::string>& into) {
            auto it = dict.find(section);
            if (it == dict.end() || !it->is_object()) return;
            for (const auto& [key, value] : it->items())
                if (value.is_string()) into[key] = value.get<std::string>();
        };
        load("CONTRACT_TYPE_CURRENCY", contract_type_currency);
        load("CONTRACT_TYPE_MAP", contract_type_map);
    } catch (const std::exception& e) {
        TLOG_ERROR(format("Load data dict failure: {}", path));
        TLOG_DEBUG(make_exception_str(e));
    }
}

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` holds `word` (upper-case letters) at `at`, in either case.
bool word_at(std::string_view text, size_t at, std::string_view word)
{
    if (text.size() - std::min(at, text.size()) < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        const char c = text[at + i];
        if (c != word[i] && c != static_cast<char>(word[i] - 'A' + 'a')) return false;
    }
    return true;
}

// A swap contract id: letters (the fewest that let the rest match), "SWAP", digits, "DEF" and
// eight digits (letters in either case). Where those end, the caller looks at the rest; npos
// when the id is not of that form. The id is read once from each start, in linear time,
// whatever its length.
struct SwapId {
    size_t type_length = 0;
    size_t end = std::string_view::npos;
};

SwapId swap_id(std::string_view id, bool with_part)
{
    for (size_t i = 1; i <= id.size() && is_letter(id[i - 1]); ++i) {
        size_t at = i;
        if (!word_at(id, at, "SWAP")) continue;
        at += 4;
        const size_t digits = at;
        while (at < id.size() && is_digit(id[at])) ++at;
        if (at == digits || !word_at(id, at, "DEF")) continue;
        at += 3;
        size_t date = 0;
        while (date < 8 && at < id.size() && is_digit(id[at])) ++at, ++date;
        if (date < 8) continue;
        if (with_part ? (at < id.size() && id[at] == '-') : at == id.size()) return {i, at};
    }
    return {};
}

}  // namespace

std::pair<std::string, std::string> FilterEQD::parse_contract_id(const std::string& id) const
{
    // "<type>SWAP<n>DEF<yyyymmdd>-<currency>[_...]"
    if (const SwapId m = swap_id(id, true); m.end != std::string_view::npos) {
        const size_t part = m.end + 1;
        const size_t stop = id.find('_', part);
        return {mapped(contract_type_currency,
                       id.substr(part, stop == std::string::npos ? std::string::npos : stop - part)),
                id.substr(0, m.type_length)};
    }
    // "<type>SWAP<n>DEF<yyyymmdd>"
    if (const SwapId m = swap_id(id, false); m.end != std::string_view::npos)
        return {"CNY", id.substr(0, m.type_length)};
    // "<6 digits>--<currency>--<type>", letters only
    if (id.size() > 10 && std::all_of(id.begin(), id.begin() + 6, is_digit) && id.compare(6, 2, "--") == 0) {
        const size_t second = id.find("--", 8);
        if (second != std::string::npos && second > 8 && second + 2 < id.size() &&
            std::all_of(id.begin() + 8, id.begin() + static_cast<long>(second), is_letter) &&
            std::all_of(id.begin() + static_cast<long>(second) + 2, id.end(), is_letter))
            return {id.substr(8, second - 8), mapped(contract_type_map, id.substr(second + 2))};
    }
    return {"CNY", ""};
}

void FilterEQD::run(const RunArgs&)
{
    TLOG_INFO(format("EQD任务开始：{}", name));
    std::error_code ec;
    if (output_path.empty() || !fs::is_directory(fs_path(output_path), ec)) {
        TLOG_ERROR(format("输出路径不存在：{}", output_path));
        return;
    }
    auto service = std::dynamic_pointer_cast<EQDClient>(client);
    if (!service) {
        TLOG_ERROR("未初始化EQD client");
        return;
    }
    // the run's requests share one connection, ended with the run
    struct Closing {
        EQDClient& client;
        ~Closing() { client.close(); }
    } closing{*service};
    if (service->authorization.empty() && !service->login()) return;

    const auto contracts = service->get_contract_list();
    TLOG_INFO(format("取得合约数:{}", contracts.size()));
    // file keys in the order they first appear, per folder
    std::vector<std::pair<std::string, std::string>> order;  // (folder, key)
    std::map<std::pair<std::string, std::string>, OutputFile> files;
    auto add = [&](const char* folder, const std::string& key, const std::vector<EQDRecord>& records) {
        auto id = std::make_pair(std::string(folder), key);
        auto [it, fresh] = files.try_emplace(id);
        if (fresh) order.push_back(id);
        for (const auto& record : records) it->second.add(record);
        if (service->last_call_failed) it->second.complete = false;
    };
    for (const auto& contract : contracts) {
        const std::string id = value_of(contract, "合约ID");
        if (id.empty()) continue;
        TLOG_INFO(format("处理合约：{}", id));
        const auto [currency, type] = parse_contract_id(id);
        // keys are file names: two keys that differ only in characters a file name cannot hold
        // share their file
        const std::string wanted = format("{}_{}_{}", value_of(contract, "客户姓名"), currency, type);
        const std::string key = safe_file_part(wanted);
        if (key != wanted) TLOG_WARN(format("文件名中的字符不能用于文件名，已替换：{} -> {}", wanted, key));
        if (real_deal) add(eqd_deal_folder, key, service->get_deal_list(id));
        if (hold) add(eqd_hold_folder, key, service->get_secu_bal_list(id));
    }

    const auto write_start = std::chrono::steady_clock::now();
    for (const auto& id : order) {
        const OutputFile& file = files.at(id);
        const std::string& folder = id.first;
        const std::string file_name = format("{}{}{}-{}.csv", prefix, id.second, suffix, folder);
        if (!file.complete) {
            // a failed query is no answer: the file of an earlier run stays as it is
            TLOG_ERROR(format("查询未全部成功，不写入：{}", file_name));
            continue;
        }
        if (file.lines.empty()) continue;  // an older file of the key stays as it is
        const fs::path dir = fs_path(output_path) / fs_path(folder);
        const std::string path = path_text(dir / fs_path(file_name));
        try {
            fs::create_directories(dir);
            const std::string charset = system_charset();
            CsvFileWriter out(path, charset);
            out.write_row(file.columns);
            std::string line;
            for (const auto& [text, width] : file.lines) {
                line = text;
                line.append(file.columns.size() - width, ',');
                line += "\r\n";
                out.write_raw(encode_for_file(line, charset));
            }
            out.commit();
        } catch (const std::exception& e) {
            TLOG_DEBUG(make_exception_str(e));
            TLOG_ERROR(format("写入文件失败，请确认文件是否被占用：{}", path));
        }
    }
    last_write_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - write_start).count();
    TLOG_INFO(format("EQD任务结束：{}", name));
}

}  // namespace tavrin
