/*
 * Reads replacement securities from a CSV file and hands each out at most once. instance() builds
 * the one shared pool from load(), and the constructor shuffles the entries and sorts their
 * indices into groups with the same requirements. choices() draws for a list of candidates by
 * calling choice() for one after another, and both rely on taken_ and the groups' ascending order.
 * Entries are marked as taken and not erased, so the stored indices stay valid.
 */
#include "collectors/data_mask/security_pool.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "util/csv_reader.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace {

const char* const pool_file = "config/data_mask/security_pool.csv";

std::mutex pool_mutex;
std::unique_ptr<SecurityPool> process_pool;

// YYYYMMDD from YYYYMMDD, YYYY-MM-DD or YYYY/MM/DD; nullopt for anything else.
std::optional<std::string> pool_date(const std::string& text)
{
    // Only the digit count is checked, not the calendar: "2024-03-15" becomes "20240315", while
    // "2024-3-15" has seven digits and is refused.
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits += c;
        else if (c != '-' && c != '/') return std::nullopt;
    }
    if (digits.size() != 8) return std::nullopt;
    return digits;
}

}  // namespace

SecurityPool& SecurityPool::instance()
{
    std::lock_guard lock(pool_mutex);
    if (!process_pool) {
        std::vector<Asset> entries;
        try {
            entries = load(app_file(pool_file));
        } catch (const std::exception& e) {
            // A failed load is logged and still leaves an empty pool in place, so the file is not
            // tried again until reset() is called.
            TLOG_ERROR(e.what());
        }
        process_pool = std::make_unique<SecurityPool>(std::move(entries));
    }
    return *process_pool;
}

void SecurityPool::reset()
{
    std::lock_guard lock(pool_mutex);
    // This destroys the pool object, so a reference obtained from instance() must not be used
    // after it.
    process_pool.reset();
}

std::vector<Asset> SecurityPool::load(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::exists(fs_path(path), ec)) {
        TLOG_ERROR(std::string("证券池文件丢失：") + path);
        return {};
    }
    std::vector<std::vector<std::string>> rows;
    try {
        // UTF-8 has to come first: its bytes can often be read as GB18030 without an error, which
        // would give wrong characters.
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
        // An absent column (-1) or a row shorter than the title row gives empty text, so the
        // optional columns need no checks of their own.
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
            // The date is brought to YYYYMMDD because Asset::match compares dates as text. A row
            // with an unreadable date is logged and left out, and the others are still loaded.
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
        // Indices are added in rising order, which choice() needs in order to stop early.
        groups_[it->second].entries.push_back(i);
    }
}

std::optional<Asset> SecurityPool::choice(const Asset& source, const std::string& date,
                                          const std::unordered_set<std::string>& candidates)
{
    size_t best = entries_.size();
    for (Group& g : groups_) {
        // The group's sample has no maturity, so this tests the texts alone; each entry's own date
        // is tested below.
        if (!source.match(g.needs, date)) continue;  // the group's texts: none of its entries fits
        while (g.first_live < g.entries.size() && taken_[g.entries[g.first_live]]) ++g.first_live;
        // The lowest fitting index over the groups wins, which is the first fit in shuffled order.
        // With best at 7, a group whose first live entry is 9 is not scanned, while one starting
        // at 3 is.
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
    // All candidates are excluded, not just the one being replaced, so that no real security of
    // the list stands in for another.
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

}  // namespace tavrin
