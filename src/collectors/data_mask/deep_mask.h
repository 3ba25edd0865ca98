#pragma once
// Deep masking: a condition row's valuation tables copied once per simulated product, the
// simulated products' copies with some securities replaced by look-alikes from the security
// pool, every copy without the sensitive words. The replacements of each product are kept
// per valuation date in its map file, so that copies stay the same from run to run.
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "collectors/data_mask/data_mask.h"
#include "collectors/data_mask/vtable_parser.h"

namespace tavrin {

// The replacement securities of this process: config/data_mask/security_pool.csv (GB18030 or
// UTF-8; columns by title, in any order), in random order. An entry handed out leaves the
// pool for the rest of the process's life.
class SecurityPool {
public:
    // The process's pool, loaded on first use.
    static SecurityPool& instance();
    // Forgets the process's pool, so that the next use loads the file again (tests).
    static void reset();

    explicit SecurityPool(std::vector<Asset> entries);
    // Loads a pool file; a missing file gives an empty pool after an error line. Error for a
    // file without the code or name column, or with a bad maturity date (naming the row).
    static std::vector<Asset> load(const std::string& path);

    // Targets for up to `number` of the candidates (taken in random order), fitting `date`.
    std::map<Asset, Asset> choices(std::vector<const Asset*> candidates, int number, const std::string& date);
    std::map<Asset, Asset> choices(const std::vector<Asset>& candidates, int number, const std::string& date);
    // The first entry of the pool that is none of the candidates (given by key()) and fits the
    // source; it leaves the pool. Nothing when none fits.
    std::optional<Asset> choice(const Asset& source, const std::string& date,
                                const std::unordered_set<std::string>& candidates);
    // A security's code and name as one text, for sets of securities.
    static std::string key(const Asset& a) { return a.asset_code + '\x1f' + a.asset_name; }
    size_t size() const { return left_; }

private:
    // Entries grouped by what they require of a source (subject, exchange, class), each group
    // in pool order, so that a draw looks at the groups that can fit and not at every entry.
    struct Group {
        Asset needs;  // the group's subject, exchange and class; no maturity
        std::vector<size_t> entries;  // indices into entries_, ascending
        size_t first_live = 0;  // entries before it are all taken
    };
    std::vector<Asset> entries_;
    std::vector<std::string> keys_;  // key() of each entry
    std::vector<bool> taken_;
    std::vector<Group> groups_;
    size_t left_ = 0;
    std::mt19937_64 random_;
};

class DeepMask {
public:
    explicit DeepMask(std::shared_ptr<ConditionDataMask> row);

    std::shared_ptr<ConditionDataMask> condition;
    // The tables found, by date ascending. Only one table is held parsed at a time, so that
    // memory does not grow with the number of tables.
    struct Table {
        std::string folder;
        std::string file;
        std::string date;
    };
    std::vector<Table> tables;

    // The whole masking of the row: find the tables, then write the copies.
    void deep_mask();
    // Finds the row's tables and their dates (a table without a date in its name is parsed
    // for the one above its header).
    void init_parser();
    // Clears and regenerates the maps of every product (the dialog's "模拟").
    void make_asset_map();
    // Extends the product's map with the dates of the tables found and saves it; false when
    // it could not be saved.
    bool make_fake_asset_map(FakeProduct& product);
    void mix_asset();

private:
    int count_for(const std::string& subject_name) const;
    // Each usable table parsed, in date order; tables that fail or hold no securities are
    // reported and skipped.
    void for_each_table(const std::function<void(const VTableParser&)>& each) const;
    // Adds the table's date to the product's map unless it is there, carrying over from
    // `carry`; the date's map after.
    const AssetMap& extend(FakeProduct& product, const VTableParser& table, const AssetMap* carry) const;
};

}  // namespace tavrin
