#include "collectors/data_mask/deep_mask.h"

#include <algorithm>
#include <functional>
#include <set>

#include "formats/xlsx_reader.h"
#include "model/side_by_side.h"
#include "platform/memory.h"
#include "util/exception.h"
#include "util/file_discovery.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace {

std::string map_text(const AssetMap& map)
{
    std::vector<std::string> parts;
    for (const auto& [subject, pairs] : map)
        for (const auto& [from, to] : pairs) parts.push_back(subject + ":" + from.to_string() + "->" + to.to_string());
    return "{" + join(parts, ", ") + "}";
}

}  // namespace

// --- deep masking -----------------------------------------------------------------------

DeepMask::DeepMask(std::shared_ptr<ConditionDataMask> row) : condition(std::move(row)) {}

namespace {

// A damaged table is never masked in part: said, and no copy of it is written.
void report_damaged(const std::string& file, const DamagedWorkbook& e)
{
    TLOG_ERROR(format("估值表已损坏，不写出其混淆文件：{}（{}）", file, e.what()));
}

}  // namespace

void DeepMask::deep_mask()
{
    init_parser();
    mix_asset();
}

void DeepMask::init_parser()
{
    tables.clear();
    for (const auto& [folder, file] : input_files(condition->input_path, {condition->input_file}, {}, false)) {
        if (starts_with(file, "~$")) continue;  // a spreadsheet program's lock file
        TLOG_INFO("分析文件: " + file);
        std::string date = VTableParser::get_file_date(file);
        if (date.empty()) {
            // the date above the header: the table is read for it
            VTableParser parser(folder, file);
            try {
                parser.make_tree();
            } catch (const DamagedWorkbook& e) {
                report_damaged(file, e);
                continue;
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
        } catch (const DamagedWorkbook& e) {
            report_damaged(table.file, e);
            continue;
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
