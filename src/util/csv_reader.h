#pragma once
// Reader of comma-separated text: fields may be quoted ("" inside quotes is a quote) and
// then hold commas and line breaks; lines end with LF or CR LF.
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

std::vector<std::vector<std::string>> parse_csv(std::string_view text);

// Reads a CSV file, decoding it from `charset` (strict: Error for bytes that do not decode);
// a UTF-8 byte-order mark is skipped.
std::vector<std::vector<std::string>> read_csv_file(const std::string& path, const std::string& charset);

}  // namespace tavrin
