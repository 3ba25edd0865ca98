/*
 * Splits CSV text into rows of fields in a single pass that tracks whether it is inside quotes.
 * Files are read whole, stripped of a byte-order mark and decoded strictly before parsing.
 */
#include "util/csv_reader.h"

#include "util/codec.h"
#include "util/fs.h"

namespace tavrin {

std::vector<std::vector<std::string>> parse_csv(std::string_view text)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    // `field_started` tells a quoted empty field from no field, and makes a quote after other
    // characters literal: ab"c stays as it is.
    bool quoted = false, field_started = false;
    auto end_field = [&] {
        row.push_back(std::move(field));
        field.clear();
        field_started = false;
    };
    // The open field is closed first, so a blank line yields a row with one empty field.
    auto end_row = [&] {
        end_field();
        rows.push_back(std::move(row));
        row.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    // Text after the closing quote still joins the field: "a"b gives ab.
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"' && !field_started) {
            quoted = true;
            field_started = true;
        } else if (c == ',') {
            end_field();
        } else if (c == '\n' || c == '\r') {
            // CR LF counts as one line end; a lone CR also ends a row.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            end_row();
        } else {
            field += c;
            field_started = true;
        }
    }
    // Keeps a last line without a line end: "a," gives two fields, while "a\n" adds no further
    // row.
    if (field_started || !field.empty() || !row.empty()) end_row();
    return rows;
}

std::vector<std::vector<std::string>> read_csv_file(const std::string& path, const std::string& charset)
{
    std::string bytes = read_file(path);
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
    return parse_csv(decode_text(bytes, charset, true));
}

}  // namespace tavrin
