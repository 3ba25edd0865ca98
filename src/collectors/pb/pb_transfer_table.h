#pragma once
// What the brokers whose inputs are text tables share (财通PTrade, 中金IMS, 金证): reading a
// table, writing one input file's output under a column list, and noticing when a later
// input file of the same call replaces an earlier one's output.
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "collectors/pb/pb_transfer.h"

namespace tavrin {

// A table read from an input file: column names and records (values in column order).
struct PBTable {
    std::vector<std::string> names;
    std::vector<std::vector<std::optional<std::string>>> records;
};

// Reads a text table record by record, so that memory does not grow with the file: comma-
// separated (quoted fields may span lines) or with "|" between fields, the first line naming
// the columns. Error when the file cannot be opened, has no header line, a record does not
// decode, or a "|" line has another number of fields than the header (naming the line).
class PBTextReader {
public:
    enum Form { Csv, Bars };
    // `charset`: the file's encoding; a UTF-8 byte-order mark is skipped.
    PBTextReader(const std::string& path, Form form, const std::string& charset);
    const std::vector<std::string>& names() const { return names_; }
    // The next record, values in column order (missing ones none); false at the end.
    bool next(std::vector<std::optional<std::string>>& values);

private:
    bool raw_record(std::string& bytes);
    std::vector<std::string> fields(const std::string& bytes);
    std::ifstream in_;
    Form form_;
    std::string charset_;
    std::string path_;
    size_t line_ = 0;
    std::vector<std::string> names_;
};

// Today's date as output names and date tests use it (YYYYMMDD).
std::string pb_today();

// The outputs written in one call, by the input file that wrote them: a later input writing
// the same output replaces it, with a warning naming both inputs.
class PBOutputsOfCall {
public:
    void written(const std::string& output, const std::string& input);

private:
    std::map<std::string, std::string> by_output_;
};

// Writes `records` (values under `names`) to `path` with the columns `header`, through a
// temporary file: the whole file or nothing.
void write_pb_table(const std::string& path, const std::vector<std::string>& header, const std::vector<std::string>& names,
                    const std::vector<const std::vector<std::optional<std::string>>*>& records);

}  // namespace tavrin
