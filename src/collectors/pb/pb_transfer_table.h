#pragma once
// What the brokers whose inputs are text tables share (财通PTrade, 中金IMS, 金证): reading a
// table, writing one input file's output under a column list, and noticing when a later
// input file of the same call replaces an earlier one's output.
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

// A comma-separated file in GB18030, the first line naming the columns. Error when it does not
// decode or has no header line.
PBTable read_pb_csv(const std::string& path);
// A text file in GB18030 with "|" between fields, the first line naming the columns. Error when
// it does not decode, has no header line, or a line has a different number of fields.
PBTable read_pb_bar_text(const std::string& path);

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
