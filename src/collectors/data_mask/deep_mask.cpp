#include "collectors/data_mask/deep_mask.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "platform/memory.h"
#include "util/csv_reader.h"
#include "util/exception.h"
#include "util/file_discovery.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Runs job(0) … job(count - 1) on up to two threads (one when the machine has a single core,
// or when `together` is false). The first exception a job lets out is thrown once all are done.
void run_side_by_side(size_t count, bool together, const std::function<void(size_t)>& job)
{
    const size_t threads =
        together ? std::min<size_t>(count, std::max(1u, std::min(2u, std::thread::hardware_concurrency()))) : 1;
    std::atomic<size_t> next{0};
    std::mutex failed_mutex;
    std::exception_ptr failed;
    auto work = [&] {
        for (size_t k; (k = next++) < count;) {
            try {
                job(k);
            } catch (...) {
                std::lock_guard lock(failed_mutex);
                if (!failed) failed = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // no thread to spare: the jobs left run here
    }
    work();
    for (auto& t : helpers) t.join();
    if (failed) std::rethrow_exception(failed);
}

const char* const pool_file = "config/data_mask/security_pool.csv";
const char* const map_folder = "config/data_mask/fake_asset_map";

std::mutex pool_mutex;
std::unique_ptr<SecurityPool> process_pool;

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

// The map file: a first line naming the form, then one line per replacement: the date, the
// subject, and the eight fields of the source and of the target, separated by tabs (a tab, a
// line break or a backslash inside a field is written as \t, \n or \\).
const char* const map_file_header = "tavrin fake asset map 1";

void put_field(std::string& out, const std::string& field)
{
    for (char c : field) {
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
}

void put_asset(std::string& out, const Asset& a)
{
    for (const std::string* f : {&a.asset_code, &a.asset_name, &a.subject_name, &a.begin_date, &a.due_date,
                                 &a.market_name, &a.class_name, &a.description}) {
        out += '\t';
        put_field(out, *f);
    }
}

std::vector<std::string> fields_of(const std::string& line)
{
    std::vector<std::string> out(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            out.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char n = line[++i];
            out.back() += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out.back() += c;
        }
    }
    return out;
}

Asset asset_at(const std::vector<std::string>& f, size_t at)
{
    Asset a;
    std::string* fields[] = {&a.asset_code, &a.asset_name,  &a.subject_name, &a.begin_date,
                             &a.due_date,   &a.market_name, &a.class_name,   &a.description};
    for (size_t i = 0; i < 8; ++i) *fields[i] = f[at + i];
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
    const long code = column("证券代码"), name = column("证券简称"), begin = column("起息日期"),
               due = column("到期日期"), market = column("交易所"), cls = column("分类"), subject = column("科目名称");
    if (code < 0 || name < 0) throw Error(format("证券池文件缺少证券代码或证券简称列：{}", path));
    std::vector<Asset> out;
    for (size_t r = 1; r < rows.size(); ++r) {
        const auto& row = rows[r];
        auto cell = [&](long c) {
            return c >= 0 && static_cast<size_t>(c) < row.size() ? trim(row[static_cast<size_t>(c)]) : std::string();
        };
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
    keys_.reserve(entries_.size());
    for (const Asset& a : entries_) keys_.push_back(key(a));
    std::map<std::tuple<std::string, std::string, std::string>, size_t> group_of;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Asset& a = entries_[i];
        auto [it, added] =
            group_of.emplace(std::make_tuple(a.subject_name, a.market_name, a.class_name), groups_.size());
        if (added) {
            Asset needs;
            needs.subject_name = a.subject_name;
            needs.market_name = a.market_name;
            needs.class_name = a.class_name;
            groups_.push_back(Group{std::move(needs), {}, 0});
        }
        groups_[it->second].entries.push_back(i);
    }
}

std::optional<Asset> SecurityPool::choice(const Asset& source, const std::string& date,
                                          const std::unordered_set<std::string>& candidates)
{
    size_t best = entries_.size();
    for (Group& g : groups_) {
        if (!source.match(g.needs, date)) continue;  // the group's texts: none of its entries fits
        while (g.first_live < g.entries.size() && taken_[g.entries[g.first_live]]) ++g.first_live;
        for (size_t k = g.first_live; k < g.entries.size() && g.entries[k] < best; ++k) {
            const size_t i = g.entries[k];
            if (taken_[i] || candidates.count(keys_[i]) || !source.match(entries_[i], date)) continue;
            best = i;
            break;
        }
    }
    if (best == entries_.size()) return std::nullopt;
    taken_[best] = true;
    --left_;
    return entries_[best];
}

std::map<Asset, Asset> SecurityPool::choices(const std::vector<Asset>& candidates, int number, const std::string& date)
{
    std::vector<const Asset*> pointers;
    for (const Asset& a : candidates) pointers.push_back(&a);
    return choices(std::move(pointers), number, date);
}

std::map<Asset, Asset> SecurityPool::choices(std::vector<const Asset*> candidates, int number, const std::string& date)
{
    std::shuffle(candidates.begin(), candidates.end(), random_);
    std::unordered_set<std::string> excluded;
    excluded.reserve(candidates.size());
    for (const Asset* c : candidates) excluded.insert(key(*c));
    std::map<Asset, Asset> found;
    for (const Asset* c : candidates) {
        if (static_cast<int>(found.size()) >= number) break;
        if (auto target = choice(*c, date, excluded)) found.emplace(*c, std::move(*target));
    }
    if (static_cast<int>(found.size()) < number)
        TLOG_DEBUG(format("Not choices enough sample! need {}, get {}", number, found.size()));
    return found;
}

// --- the products' maps -----------------------------------------------------------------

std::string FakeProduct::map_file() const
{
    std::string safe;
    for (char c : name)
        safe +=
            std::string("/\\:*?\"<>|").find(c) == std::string::npos && static_cast<unsigned char>(c) >= 0x20 ? c : '_';
    for (size_t at = safe.find(".."); at != std::string::npos; at = safe.find("..")) safe.replace(at, 2, "__");
    return path_text(app_path(map_folder) / fs_path(safe + ".map"));
}

bool FakeProduct::load_fake_asset_map()
{
    std::error_code ec;
    if (name.empty() || !fs::exists(fs_path(map_file()), ec)) return false;
    try {
        const std::string text = read_file(map_file());
        std::map<std::string, AssetMap> map;
        size_t begin = 0, number = 0;
        while (begin < text.size()) {
            size_t end = text.find('\n', begin);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(begin, end - begin);
            begin = end + 1;
            if (number++ == 0) {
                if (line != map_file_header) throw Error("不是映射文件");
                continue;
            }
            if (line.empty()) continue;
            const auto f = fields_of(line);
            if (f.size() != 18) throw Error(format("第{}行不完整", number));
            map[f[0]][f[1]].emplace(asset_at(f, 2), asset_at(f, 10));
        }
        if (number == 0) throw Error("映射文件为空");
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
        std::string out = std::string(map_file_header) + "\n";
        for (const auto& [date, subjects] : fake_asset_map)
            for (const auto& [subject, pairs] : subjects)
                for (const auto& [from, to] : pairs) {
                    put_field(out, date);
                    out += '\t';
                    put_field(out, subject);
                    put_asset(out, from);
                    put_asset(out, to);
                    out += '\n';
                }
        fs::create_directories(app_path(map_folder));
        write_file_atomic(map_file(), out);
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
    tables.clear();
    for (const auto& [folder, file] : get_file_from_path(condition->input_path, {condition->input_file}, {}, false)) {
        if (starts_with(file, "~$")) continue;  // a spreadsheet program's lock file
        TLOG_INFO("分析文件: " + file);
        std::string date = VTableParser::get_file_date(file);
        if (date.empty()) {
            // the date above the header: the table is read for it
            VTableParser parser(folder, file);
            try {
                parser.make_tree();
            } catch (const std::exception& e) {
                TLOG_DEBUG(make_exception_str(e));
                continue;
            }
            date = parser.date;
        }
        if (date.empty()) {
            TLOG_ERROR(format("未解析出日期: [{}].", file));
            continue;
        }
        tables.push_back(Table{folder, file, date});
    }
    std::stable_sort(tables.begin(), tables.end(), [](const Table& a, const Table& b) { return a.date < b.date; });
}

void DeepMask::for_each_table(const std::function<void(const VTableParser&)>& each) const
{
    for (const Table& table : tables) {
        VTableParser parser(table.folder, table.file);
        try {
            parser.make_tree();
            parser.analysis_asset();
        } catch (const std::exception& e) {
            TLOG_DEBUG(make_exception_str(e));
            continue;
        }
        if (parser.assets.empty()) {
            TLOG_INFO(format("未解析出资产项: [{}].", table.file));
            continue;
        }
        parser.date = table.date;
        each(parser);
    }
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

const AssetMap& DeepMask::extend(FakeProduct& product, const VTableParser& table, const AssetMap* carry) const
{
    auto known = product.fake_asset_map.find(table.date);
    if (known != product.fake_asset_map.end()) return known->second;  // a date once drawn is never redrawn
    AssetMap& map = product.fake_asset_map[table.date];
    SecurityPool& pool = SecurityPool::instance();
    int kept_real = 0;
    for (const auto& [subject, securities] : table.assets) {
        int count = count_for(subject);
        if (count <= 0) continue;
        std::vector<const Asset*> candidates;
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
            candidates.push_back(&security);
        }
        if (count <= 0) continue;
        const auto drawn = pool.choices(candidates, count, table.date);
        for (const auto& [from, to] : drawn) map[subject].emplace(from, to);
        kept_real += std::min<int>(count, static_cast<int>(candidates.size())) - static_cast<int>(drawn.size());
    }
    if (kept_real > 0)
        TLOG_ERROR(format("产品[{}]估值日期{}的证券池中没有足够的替换证券，{}只证券保留真实代码", product.name,
                          table.date, kept_real));
    return map;
}

namespace {

// Saves a product's map when it holds anything; false when that failed.
bool save_map(const FakeProduct& product)
{
    bool any = false;
    for (const auto& [date, map] : product.fake_asset_map) any = any || !map.empty();
    auto described = [&] {
        std::vector<std::string> dates;
        for (const auto& [date, map] : product.fake_asset_map) dates.push_back(date + map_text(map));
        return join(dates, "; ");
    };
    TLOG_DEBUG(format("产品：{} 的混淆映射关系：{}", product.name, described()));  // built only when shown
    return !any || product.dump_fake_asset_map();
}

}  // namespace

bool DeepMask::make_fake_asset_map(FakeProduct& product)
{
    TLOG_DEBUG("生成产品映射关系: " + product.name);
    const AssetMap* carry = nullptr;
    for_each_table([&](const VTableParser& table) { carry = &extend(product, table, carry); });
    return save_map(product);
}

void DeepMask::make_asset_map()
{
    const auto& settings = condition->deep_mask;
    if (!settings || settings->fake_products.empty()) {
        TLOG_ERROR("未配置混淆产品！");
        return;
    }
    std::vector<FakeProduct*> simulated;
    for (const auto& product : settings->fake_products) {
        product->clear_fake_asset_map();
        if (!product->is_genuine()) {
            TLOG_DEBUG("生成产品映射关系: " + product->name);
            simulated.push_back(product.get());
        }
    }
    // every table read once for all products
    std::vector<const AssetMap*> carry(simulated.size(), nullptr);
    for_each_table([&](const VTableParser& table) {
        for (size_t i = 0; i < simulated.size(); ++i) {
            try {
                carry[i] = &extend(*simulated[i], table, carry[i]);
            } catch (const std::exception& e) {
                TLOG_DEBUG(make_exception_str(e));
            }
        }
    });
    for (FakeProduct* product : simulated) save_map(*product);
}

void DeepMask::mix_asset()
{
    if (!condition->deep_mask) return;
    // every table and copy builds and drops buffers of about the same sizes: keep them for the
    // run, and hand them back when it ends
    platform::keep_freed_memory(128u << 20);
    struct Release {
        ~Release() { platform::release_freed_memory(); }
    } release;
    platform::prefer_large_pages_for_heap();
    const auto& products = condition->deep_mask->fake_products;
    for (const auto& product : products) {
        if (product->is_genuine()) continue;
        if (!product->load_fake_asset_map()) TLOG_INFO("当前不存在映射关系，重新生成映射关系！");
        TLOG_DEBUG("生成产品映射关系: " + product->name);
    }
    // one table at a time: its dates added to the maps (each map saved before a copy uses it),
    // then its copy for every product
    std::vector<const AssetMap*> carry(products.size(), nullptr);
    std::vector<bool> stopped(products.size(), false), started(products.size(), false);
    struct Copy {
        const AssetMap* map;
        std::string destination;
        std::string error;
    };
    for_each_table([&](const VTableParser& table) {
        std::vector<Copy> copies;
        for (size_t i = 0; i < products.size(); ++i) {
            FakeProduct& product = *products[i];
            if (stopped[i]) continue;
            static const AssetMap none;
            const AssetMap* map = &none;
            if (!product.is_genuine()) {
                const bool had = product.fake_asset_map.count(table.date) != 0;
                carry[i] = map = &extend(product, table, carry[i]);
                if (!had && !save_map(product)) {
                    // copies made with replacements that were not kept would not be stable
                    TLOG_ERROR(format("产品[{}]的映射关系无法保存，本次不再生成该产品的文件", product.name));
                    stopped[i] = true;
                    continue;
                }
            }
            if (!started[i]) {
                TLOG_INFO(format("开始混淆产品: [{}]", product.name));
                started[i] = true;
            }
            std::string name = table.file_name;
            const std::string& key = condition->input_file;
            if (key.empty()) {
                name = product.name + "_" + name;  // without a key the products' copies would share one name
            } else {
                for (size_t at = name.find(key); at != std::string::npos; at = name.find(key, at + product.name.size()))
                    name.replace(at, key.size(), product.name);
            }
            copies.push_back({map, path_text(app_path(condition->output_path) / fs_path(name)), {}});
        }
        // the maps are drawn in product order above; the copies only read the table and their
        // map, so they are written side by side, and their failures logged in product order
        // two copies under one name (products whose names give the same file) are written one
        // after the other, the later one left, as they always were
        std::set<std::string> names;
        for (const auto& c : copies) names.insert(c.destination);
        run_side_by_side(copies.size(), names.size() == copies.size(), [&](size_t k) {
            platform::prefer_large_pages_for_heap();  // the heap of the thread writing it
            try {
                table.mix_asset(*copies[k].map, condition->sensitive_words, copies[k].destination);
            } catch (const std::exception& e) {
                copies[k].error = e.what();
            }
        });
        for (const auto& c : copies)
            if (!c.error.empty()) TLOG_ERROR(c.error);
    });
}

}  // namespace tavrin
