#pragma once
// Data masking: copies of files with sensitive words removed.
#include <memory>
#include <string>
#include <vector>

#include "collectors/data_mask/vtable_parser.h"
#include "model/condition.h"
#include "model/filter.h"

namespace tavrin {

enum FileFormat : int {
    FileFormatTxt = 0,
    FileFormatXLS = 1,
    FileFormatXLSX = 2,
    FileFormatHTML = 3,
    FileFormatXML = 4,
    FileFormatExcel2 = 5,
};

// The format of a file, from its first bytes.
FileFormat get_file_format(const std::string& path);

// One simulated product of deep masking, with its replacement map (per valuation date, kept
// in a map file of its own under config/data_mask/fake_asset_map, not in the task file).
class FakeProduct : public Record {
    TAVRIN_RECORD(FakeProduct)
public:
    std::string name;
    std::string original_symbol;  // "*" marks the genuine product
    std::map<std::string, AssetMap> fake_asset_map;  // date (YYYYMMDD) to its replacements

    std::string to_string() const override { return name; }
    bool is_genuine() const { return original_symbol == "*"; }
    // The map file, its name made safe for the file system.
    std::string map_file() const;
    // Each false when there is nothing to do (no name, no file, an empty map) or on a failure
    // (logged as an error).
    bool load_fake_asset_map();
    bool dump_fake_asset_map() const;
    bool clear_fake_asset_map();
};

// The deep-mask settings of a condition row (stored and read back; deep masking itself is
// handled apart).
class ConditionDataMaskDeepMask : public Condition {
    TAVRIN_RECORD(ConditionDataMaskDeepMask)
public:
    ConditionDataMaskDeepMask();
    std::string name;
    int fake_num = 0;
    Map fake_num_map;
    std::vector<std::shared_ptr<FakeProduct>> fake_products;
};

class ConditionDataMask : public Condition {
    TAVRIN_RECORD(ConditionDataMask)
public:
    std::string input_path;
    std::string input_file;
    std::string output_path;
    std::string output_file;
    std::vector<std::string> sensitive_words;  // split at every ";", empty pieces kept
    std::shared_ptr<ConditionDataMaskDeepMask> deep_mask;

    std::string sensitive_word() const;
    void set_sensitive_word(const std::string& text);
    bool equals(const Condition& other) const override;
};

class DataMask : public Record {
    TAVRIN_RECORD(DataMask)
public:
    // Every word of the list removed from the text, word after word; empty words skipped.
    static std::string mask_word(std::string_view value, const std::vector<std::string>& words);
    // Whether mask_word would change the value.
    static bool holds_word(std::string_view value, const std::vector<std::string>& words);
    // Masks one file into `output`; false (logged) when it cannot.
    bool transfer(const std::string& input, const std::string& output, const std::vector<std::string>& words);
    bool transfer_txt(const std::string& input, const std::string& output, const std::vector<std::string>& words);
    bool transfer_xls(const std::string& input, const std::string& output, const std::vector<std::string>& words);
    bool transfer_xlsx(const std::string& input, const std::string& output, const std::vector<std::string>& words);
};

class FilterDataMask : public Filter {
    TAVRIN_RECORD(FilterDataMask)
public:
    void run(const RunArgs& args) override;
};

}  // namespace tavrin
