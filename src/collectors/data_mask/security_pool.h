#pragma once
// The look-alike securities that deep masking puts in place of real ones.
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "collectors/data_mask/data_mask.h"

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

}  // namespace tavrin
