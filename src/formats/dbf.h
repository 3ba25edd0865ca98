#pragma once
// dBASE (DBF) tables: field list and records, each value in its text form.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/exception.h"

namespace tavrin {

struct DbfField {
    std::string name;
    char type = 'C';  // C character, N/F numeric, D date, L logical, others read as text
    int width = 0;
    int decimals = 0;
};

using DbfRecord = std::vector<std::optional<std::string>>;

class DbfTable {
public:
    // Opens a table whose text is in `charset`. Error when the file is not a readable table.
    // IncompleteInput when the data ends before the records the header counts (a table still
    // being written, or cut off): such a table is not read at all, so that no record is lost.
    static DbfTable open(const std::string& path, const std::string& charset = "GB18030");
    DbfTable(DbfTable&&) noexcept;
    DbfTable& operator=(DbfTable&&) noexcept;
    ~DbfTable();

    const std::vector<DbfField>& fields() const { return fields_; }
    // Records that lie wholly inside the file, whatever the header claims.
    size_t record_count() const { return records_; }
    // Reads record i into `values` (one per field: none for a blank numeric, date or
    // logical). False for a deleted record. Error for text that does not decode or a value
    // that is not of its field's type. Reading the records in order is fastest.
    bool read(size_t i, DbfRecord& values) const;
    // As read, decoding only the fields whose flag is set (the others keep what they hold).
    bool read(size_t i, DbfRecord& values, const std::vector<char>& wanted) const;

private:
    DbfTable() = default;
    const char* record_bytes(size_t i) const;
    void decode(const char* rec, DbfRecord& values, const std::vector<char>* wanted) const;
    const std::string& decoded_text(std::string_view raw) const;

    std::string path_;
    size_t header_length_ = 0;
    size_t record_length_ = 0;
    struct Reader;
    std::unique_ptr<Reader> reader_;
    mutable std::unordered_map<std::string, std::string> text_cache_;
    std::vector<DbfField> fields_;
    std::vector<int> offsets_;
    size_t records_ = 0;
    std::string charset_;
    bool ascii_charset_ = false;
};

}  // namespace tavrin
