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
#include "collectors/data_mask/security_pool.h"
#include "collectors/data_mask/vtable_parser.h"

namespace tavrin {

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
    // for the one above its header). InputFolderError when the input folder is not there.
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
