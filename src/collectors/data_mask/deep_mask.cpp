#include "collectors/data_mask/deep_mask.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

#include "util/exception.h"
#include "util/file_discovery.h"
#include "util/csv_reader.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

const char* const pool_file = "config/data_mask/security_pool.csv";
const char* const map_folder = "config/data_mask/fake_asset_map";

std::mutex pool_mutex;
std::unique_ptr<SecurityPool> process_pool;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// YYYYMMDD from YYYYMMDD, YYYY-MM-DD or YYYY/MM/DD; nullopt for anything else.
std::optional<std::string> pool_date(const std::string& text)
{
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits += c;
        else if (c != '-' && c != '/') return std::nullopt;
    }
    if (digits.size() != 8) return std::nullopt;
    return digits;
}

nlohmann::json to_json(const Asset& a)
{
    return {{"asset_code", a.asset_code}, {"asset_name", a.asset_name},   {"subject_name", a.subject_name},
            {"begin_date", a.begin_date}, {"due_date", a.due_date},       {"market_name", a.market_name},
            {"class_name", a.class_name}, {"description", a.description}};
}

Asset asset_of(const nlohmann::json& j)
{
    Asset a;
    a.asset_code = j.at("asset_code").get<std::string>();
    a.asset_name = j.at("asset_name").get<std::string>();
    a.subject_name = j.value("subject_name", "");
    a.begin_date = j.value("begin_date", "");
    a.due_date = j.value("due_date", "");
    a.market_name = j.value("market_name", "");
    a.class_name = j.value("class_name", "");
    a.description = j.value("description", "");
    return a;
}

std::string map_text(const AssetMap& map)
{
    std::vector<std::string> parts;
    for (const auto& [subject, pairs] : map)
        for (const auto& [from, to] : pairs) parts.push_back(subject + ":" + from.to_string() + "->" + to.to_string());
    return "{" + join(parts, ", ") + "}";
}

}  // namespace

// --- the pool ---------------------------------------------------------------------------

SecurityPool& SecurityPool::instance()
{
    std::lock_guard lock(pool_mutex);
    if (!process_pool) {
        std::vector<Asset> entries;
        try {
            entries = load(app_file(pool_file));
        } catch (const std::exception& e) {
            TLOG_ERROR(e.what());
        }
        process_pool = std::make_unique<SecurityPool>(std::move(entries));
    }
    return *process_pool;
}

void SecurityPool::reset()
{
    std::lock_guard lock(pool_mutex);
    process_pool.reset();
}

std::vector<Asset> SecurityPool::load(const std::string& path)
{
    std::error_code ec;
    if (!fs::exists(fs_path(path), ec)) {
        TLOG_ERROR(std::string("证券池文件丢失：") + path);
        return {};
    }
    std::vector<std::vector<std::string>> rows;
    try {
        rows = read_csv_file(path, "UTF-8");
    } catch (const std::exception&) {
        rows = read_csv_file(path, "GB18030");
    }
    if (rows.empty()) return {};
    const auto& titles = rows[0];
    auto column = [&](const char* title) -> long {
        for (size_t i = 0; i < titles.size(); ++i)
            if (trim(titles[i]) == title) return static_cast<long>(i);
        return -1;
    };
    const long code = column("证券代码"), name = column("证券简称"), begin = column("起息日期"), due = column("到期日期"),
               market = column("交易所"), cls = column("分类"), subject = column("科目名称");
    if (code < 0 || name < 0) throw Error(format("证券池文件缺少证券代码或证券简称列：{}", path));
    std::vector<Asset> out;
    for (size_t r = 1; r < rows.size(); ++r) {
        const auto& row = rows[r];
        auto cell = [&](long c) { return c >= 0 && static_cast<size_t>(c) < row.size() ? trim(row[static_cast<size_t>(c)]) : std::string(); };
        Asset a;
        a.asset_code = cell(code);
        a.asset_name = cell(name);
        if (a.asset_code.empty() && a.asset_name.empty()) continue;  // a blank line
        a.begin_date = cell(begin);
        a.market_name = cell(market);
        a.class_name = cell(cls);
        a.subject_name = cell(subject);
        const std::string due_text = cell(due);
        if (!due_text.empty()) {
            auto d = pool_date(due_text);
            if (!d) {
                TLOG_ERROR(format("证券池文件{}第{}行的到期日期无法识别：{}，该行不用", path, r + 1, due_text));
                continue;
            }
            a.due_date = *d;
        }
        out.push_back(std::move(a));
    }
    return out;
}

SecurityPool::SecurityPool(std::vector<Asset> entries) : entries_(std::move(entries)), random_(std::random_device{}())
{
    std::shuffle(entries_.begin(), entries_.end(), random_);
    taken_.assign(entries_.size(), false);
    left_ = entries_.size();
    std::map<std::tuple<std::string, std::string, std::string>, size_t> group_of;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Asset& a = entries_[i];
        auto [it, added] = group_of.emplace(std::make_tuple(a.subject_name, a.market_name, a.class_name), groups_.size());
        if (added) groups_.push_back(Group{a.subject_name, a.market_name, a.class_name, {}, 0});
        groups_[it->second].entries.push_back(i);
    }
}

std::optional<Asset> SecurityPool::choice(const Asset& source, const std::string& date,
                                          const std::unordered_set<Asset, AssetHash>& candidates)
{
    size_t best = entries_.size();
    for (Group& g : groups_) {
        if ((!g.subject_name.empty() && !contains(source.description, g.subject_name)) ||
            (!g.market_name.empty() && !contains(source.description, g.market_name)) ||
            (!g.class_name.empty() && !contains(source.description, g.class_name)))
            continue;
        while (g.first_live < g.entries.size() && taken_[g.entries[g.first_live]]) ++g.first_live;
        for (size_t k = g.first_live; k < g.entries.size() && g.entries[k] < best; ++k) {
            const size_t i = g.entries[k];
            if (taken_[i] || candidates.count(entries_[i]) || !source.match(entries_[i], date)) continue;
            best = i;
            break;
        }
    }
    if (best == entries_.size()) return std::nullopt;
    taken_[best] = true;
    --left_;
    return entries_[best];
}

std::map<Asset, Asset> SecurityPool::choices(std::vector<Asset> candidates, int number, const std::string& date)
{
    std::shuffle(candidates.begin(), candidates.end(), random_);
    const std::unordered_set<Asset, AssetHash> excluded(candidates.begin(), candidates.end());
    std::map<Asset, Asset> found;
    for (const Asset& c : candidates) {
        if (static_cast<int>(found.size()) >= number) break;
        if (auto target = choice(c, date, excluded)) found.emplace(c, std::move(*target));
    }
    if (static_cast<int>(found.size()) < number)
        TLOG_DEBUG(format("Not choices enough sample! need {}, get {}", number, found.size()));
    return found;
}

// --- the products' maps -----------------------------------------------------------------

std::string FakeProduct::map_file() const
{
    std::string safe;
    for (char c : name) safe += std::string("/\\:*?\"<>|").find(c) == std::string::npos && static_cast<unsigned char>(c) >= 0x20 ? c : '_';
    for (size_t at = safe.find(".."); at != std::string::npos; at = safe.find("..")) safe.replace(at, 2, "__");
    return path_text(app_path(map_folder) / fs_path(safe + ".json"));
}

bool FakeProduct::load_fake_asset_map()
{
    std::error_code ec;
    if (name.empty() || !fs::exists(fs_path(map_file()), ec)) return false;
    try {
        const auto j = nlohmann::json::parse(read_file(map_file()));
        std::map<std::string, AssetMap> map;
        for (const auto& [date, subjects] : j.items())
            for (const auto& [subject, pairs] : subjects.items())
                for (const auto& pair : pairs) map[date][subject].emplace(asset_of(pair.at(0)), asset_of(pair.at(1)));
        fake_asset_map = std::move(map);
        return true;
    } catch (const std::exception& e) {
        TLOG_ERROR(format("读取映射文件失败：{}：{}", map_file(), e.what()));
        return false;
    }
}

bool FakeProduct::dump_fake_asset_map() const
{
    if (name.empty() || fake_asset_map.empty()) return false;
    try {
        nlohmann::json j = nlohmann::json::object();
        for (const auto& [date, subjects] : fake_asset_map) {
            nlohmann::json& d = j[date] = nlohmann::json::object();
            for (const auto& [subject, pairs] : subjects) {
                nlohmann::json list = nlohmann::json::array();
                for (const auto& [from, to] : pairs) list.push_back({to_json(from), to_json(to)});
                d[subject] = std::move(list);
            }
        }
        fs::create_directories(app_path(map_folder));
        write_file_atomic(map_file(), j.dump(1, '\t'));
        return true;
    } catch (const std::exception& e) {
        TLOG_ERROR(format("保存映射文件失败：{}：{}", map_file(), e.what()));
        return false;
    }
}

bool FakeProduct::clear_fake_asset_map()
{
    fake_asset_map.clear();
    try {
        std::error_code ec;
        if (!name.empty() && fs::exists(app_path(map_folder), ec)) fs::remove(fs_path(map_file()));
        return true;
    } catch (const std::exception& e) {
        TLOG_ERROR(format("删除映射文件失败：{}：{}", map_file(), e.what()));
        return false;
    }
}

// --- deep masking -----------------------------------------------------------------------

DeepMask::DeepMask(std::shared_ptr<ConditionDataMask> row) : condition(std::move(row)) {}

void DeepMask::deep_mask()
{
    init_parser();
    mix_asset();
}

void DeepMask::init_parser()
{
    parsers.clear();
    for (const auto& [folder, file] : get_file_from_path(condition->input_path, {condition->input_file}, {}, false)) {
        if (starts_with(file, "~$")) continue;  // a spreadsheet program's lock file
        TLOG_INFO("分析文件: " + file);
        auto parser = std::make_unique<VTableParser>(folder, file);
        try {
            parser->make_tree();
            parser->analysis_asset();
        } catch (const std::exception& e) {
            TLOG_DEBUG(make_exception_str(e));
            continue;
        }
        if (parser->date.empty()) {
            TLOG_ERROR(format("未解析出日期: [{}].", file));
            continue;
        }
        if (parser->assets.empty()) {
            TLOG_INFO(format("未解析出资产项: [{}].", file));
            continue;
        }
        parsers.push_back(std::move(parser));
    }
    std::stable_sort(parsers.begin(), parsers.end(), [](const auto& a, const auto& b) { return a->date < b->date; });
}

int DeepMask::count_for(const std::string& subject_name) const
{
    if (!condition->deep_mask) return 0;
    for (const auto& [keyword, number] : condition->deep_mask->fake_num_map) {
        if (!contains(subject_name, keyword)) continue;
        try {
            return std::stoi(number);
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

bool DeepMask::make_fake_asset_map(FakeProduct& product)
{
    TLOG_DEBUG("生成产品映射关系: " + product.name);
    SecurityPool& pool = SecurityPool::instance();
    const AssetMap* carry = nullptr;
    for (const auto& parser : parsers) {
        auto known = product.fake_asset_map.find(parser->date);
        if (known != product.fake_asset_map.end()) {
            carry = &known->second;
            continue;
        }
        AssetMap& map = product.fake_asset_map[parser->date];
        int kept_real = 0;
        for (const auto& [subject, securities] : parser->assets) {
            int count = count_for(subject);
            if (count <= 0) continue;
            std::vector<Asset> candidates;
            const std::map<Asset, Asset>* carried = nullptr;
            if (carry) {
                auto it = carry->find(subject);
                if (it != carry->end()) carried = &it->second;
            }
            for (const Asset& security : securities) {
                if (count > 0 && carried) {
                    auto target = carried->find(security);
                    if (target != carried->end()) {
                        map[subject].emplace(security, target->second);
                        --count;
                        continue;
                    }
                }
                candidates.push_back(security);
            }
            if (count <= 0) continue;
            const auto drawn = pool.choices(candidates, count, parser->date);
            for (const auto& [from, to] : drawn) map[subject].emplace(from, to);
            kept_real += std::min<int>(count, static_cast<int>(candidates.size())) - static_cast<int>(drawn.size());
        }
        if (kept_real > 0)
            TLOG_ERROR(format("产品[{}]估值日期{}的证券池中没有足够的替换证券，{}只证券保留真实代码", product.name, parser->date,
                              kept_real));
        carry = &map;
    }
    bool saved = true;
    bool any = false;
    for (const auto& [date, map] : product.fake_asset_map) any = any || !map.empty();
    if (any) saved = product.dump_fake_asset_map();
    std::vector<std::string> dates;
    for (const auto& [date, map] : product.fake_asset_map) dates.push_back(date + map_text(map));
    TLOG_DEBUG(format("产品：{} 的混淆映射关系：{}", product.name, join(dates, "; ")));
    return saved;
}

void DeepMask::make_asset_map()
{
    const auto& settings = condition->deep_mask;
    if (!settings || settings->fake_products.empty()) {
        TLOG_ERROR("未配置混淆产品！");
        return;
    }
    for (const auto& product : settings->fake_products) {
        try {
            product->clear_fake_asset_map();
            if (!product->is_genuine()) make_fake_asset_map(*product);
        } catch (const std::exception& e) {
            TLOG_DEBUG(make_exception_str(e));
        }
    }
}

void DeepMask::mix_asset()
{
    if (!condition->deep_mask) return;
    for (const auto& product : condition->deep_mask->fake_products) {
        if (!product->is_genuine()) {
            if (!product->load_fake_asset_map()) TLOG_INFO("当前不存在映射关系，重新生成映射关系！");
            if (!make_fake_asset_map(*product)) {
                // copies made with replacements that were not kept would not be stable
                TLOG_ERROR(format("产品[{}]的映射关系无法保存，本次不生成该产品的文件", product->name));
                continue;
            }
        }
        TLOG_INFO(format("开始混淆产品: [{}]", product->name));
        for (const auto& parser : parsers) {
            std::string name = parser->file_name;
            const std::string& key = condition->input_file;
            if (key.empty()) {
                name = product->name + "_" + name;  // without a key the products' copies would share one name
            } else {
                for (size_t at = name.find(key); at != std::string::npos; at = name.find(key, at + product->name.size()))
                    name.replace(at, key.size(), product->name);
            }
            const std::string output = path_text(app_path(condition->output_path) / fs_path(name));
            static const AssetMap none;
            const AssetMap* map = &none;
            if (!product->is_genuine()) {
                auto it = product->fake_asset_map.find(parser->date);
                if (it != product->fake_asset_map.end()) map = &it->second;
            }
            try {
                parser->mix_asset(*map, condition->sensitive_words, output);
            } catch (const std::exception& e) {
                TLOG_ERROR(e.what());
            }
        }
    }
}

}  // namespace tavrin
