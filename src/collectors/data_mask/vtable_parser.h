#pragma once
// A fund's valuation table (估值表): the subject rows rebuilt as a tree (a child's code begins
// with its parent's), the valuation date, the securities under each top-level subject, and a
// copy of the workbook with chosen securities replaced and sensitive words removed.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formats/xlsx_reader.h"

namespace tavrin {

// A security, from a table or from the security pool.
struct Asset {
    std::string asset_code;
    std::string asset_name;
    std::string subject_name;  // the top-level subject (table) or the pool's subject name
    std::string begin_date;
    std::string due_date;  // YYYYMMDD or empty
    std::string market_name;
    std::string class_name;
    std::string description;  // the names of the subjects above it, top-level first

    // Equal by code and name.
    bool operator==(const Asset& o) const { return asset_code == o.asset_code && asset_name == o.asset_name; }
    bool operator<(const Asset& o) const
    {
        return asset_code != o.asset_code ? asset_code < o.asset_code : asset_name < o.asset_name;
    }
    std::string to_string() const { return asset_code + "_" + asset_name; }
    // Whether a pool entry can stand in for this security in a table of `date`: it does not
    // mature before the date, and its subject, exchange and class (where given) all occur in
    // this security's description.
    bool match(const Asset& entry, const std::string& date) const;
};

struct AssetHash {
    size_t operator()(const Asset& a) const
    {
        return std::hash<std::string>()(a.asset_code) * 31 + std::hash<std::string>()(a.asset_name);
    }
};

// Source security to its replacement, per top-level subject name.
using AssetMap = std::map<std::string, std::map<Asset, Asset>>;

// The column titles of a valuation table, and the subject field each feeds.
const std::vector<std::pair<std::string, std::string>>& vtable_title_map();
// The same titles, longest first (equal lengths in the order above), for the loose match.
const std::vector<std::pair<std::string, std::string>>& vtable_title_map_ordered();

// One row below the header.
struct Subject {
    CellValue subject_code = std::string();
    std::string subject_code_short;
    CellValue subject_name = std::string();
    std::string subject_name_short;
    size_t row_num = 0;

    // The code and the name as text (empty for a blank cell; a code is always text).
    const std::string& code() const;
    std::string name() const;
    // Fills the code and the name from the header titles and the row's cells (the other
    // columns are matched to their titles too, but nothing here uses their values, so they are
    // not kept: a table's rows cost only their code and name).
    void init_by_dict(const std::vector<std::string>& titles, const std::vector<CellValue>& line);
    // The columns (-1 for none) that feed the code and the name under these titles.
    static std::pair<long, long> code_name_columns(const std::vector<std::string>& titles);
    // Derives the short parts from the parent's subject (none at the root).
    void inherit(const Subject* parent);
    bool is_asset() const;
    Asset make_asset(const std::string& top_subject_name) const;
};

class VTableParser {
public:
    // The table `file_name` in `file_path`; the date is taken from the file name when it has one.
    VTableParser(std::string file_path, std::string file_name);

    std::string file_path;
    std::string file_name;
    std::string date;  // YYYYMMDD or empty
    // Top-level subject name to its securities, in order of first occurrence, without repeats.
    std::vector<std::pair<std::string, std::vector<Asset>>> assets;

    // Reads the first sheet and builds the tree. Error (naming the file and the row) when the
    // file is not a readable workbook, a code repeats, or a header or code cell is not text.
    void make_tree();
    // Fills `assets` and the row map from the tree, then lets the tree go.
    void analysis_asset();
    // Writes the copy to `destination`: every sheet's values, securities of the map replaced in
    // the code and name columns, the sensitive words removed. An .xlsx destination gets the
    // newer format, any other the legacy one. Error on failure (nothing left under the name).
    void mix_asset(const AssetMap& asset_map, const std::vector<std::string>& words,
                   const std::string& destination) const;

    // The security of a sheet row, with its top-level subject's name; nullptr for other rows.
    const Asset* asset_at_row(size_t row) const;
    size_t security_rows() const { return security_rows_; }
    // The date in a file name (YYYYMMDD), or empty.
    static std::string get_file_date(const std::string& name);

private:
    // A legacy table stays open between the tree and the copies, so that it is read once.
    std::shared_ptr<class XlsReader> reader_;
    struct Node {
        Subject subject;
        size_t parent = 0;
        uint32_t children = 0;
    };
    // The nodes in blocks of a fixed size: growing never moves them, and a block is allocated
    // once per 1024 rows.
    class Nodes {
    public:
        Node& operator[](size_t i) { return blocks_[i >> 10][i & 1023]; }
        const Node& operator[](size_t i) const { return blocks_[i >> 10][i & 1023]; }
        size_t size() const { return size_; }
        void push_back(Node n)
        {
            if ((size_ & 1023) == 0) blocks_.push_back(std::make_unique<Node[]>(1024));
            (*this)[size_++] = std::move(n);
        }
        void clear()
        {
            blocks_.clear();
            size_ = 0;
        }

    private:
        std::vector<std::unique_ptr<Node[]>> blocks_;
        size_t size_ = 0;
    };
    void add_to_tree(Subject subject);
    // The node holding `code`, or 0; and the index of a new node's code (open addressing over
    // the codes' hashes, the codes compared where the nodes hold them).
    size_t node_of_code(const std::string& code) const;
    void index_code(size_t node);
    std::string full_path() const;

    Nodes nodes_;  // [0] is the root
    std::vector<uint32_t> code_slots_;  // node index, 0 for an empty slot
    size_t codes_ = 0;
    size_t current_ = 0;
    std::vector<std::string> titles_;
    // by sheet row, its security: the places in `assets` (subject, then security); rows without
    // one hold no_security
    static constexpr std::pair<uint32_t, uint32_t> no_security{UINT32_MAX, UINT32_MAX};
    std::vector<std::pair<uint32_t, uint32_t>> row_map_;
    size_t security_rows_ = 0;
    // whether a column's title is the exact code or name title
    std::vector<bool> replaced_column_;
    const std::pair<uint32_t, uint32_t>* security_of(size_t row) const
    {
        return row < row_map_.size() && row_map_[row] != no_security ? &row_map_[row] : nullptr;
    }
};

}  // namespace tavrin
