// Writing a valuation table's masked copies.
#include "collectors/data_mask/vtable_parser.h"

#include "collectors/data_mask/data_mask.h"
#include "collectors/data_mask/vtable_workbook.h"
#include "formats/xls_reader.h"
#include "formats/xls_writer.h"
#include "formats/xlsx_writer.h"
#include "util/fs.h"
#include "util/text.h"

namespace tavrin {

namespace {

std::string lower_extension(const std::string& path) { return to_lower(path_text(fs_path(path).extension())); }

}  // namespace

// Writes one masked copy of the table to destination. It uses titles_, assets and the row map, so
// make_tree() and analysis_asset() must have run before. In each text cell the security is
// replaced first and the words are masked afterwards, so the words also apply to the replacement's
// code and name.
void VTableParser::mix_asset(const AssetMap& asset_map, const std::vector<std::string>& words,
                             const std::string& destination) const
{
    // the replacement of one text cell: only the short part that belongs to the security
    auto value_of = [&](size_t r, size_t c, const std::string& text) -> std::string {
        // Cells to the right of the header's last title belong to no known column and keep their
        // text.
        if (asset_map.empty() || c >= titles_.size()) return text;
        const bool code_column = titles_[c] == vtable_code_title;
        if (!code_column && titles_[c] != vtable_name_title) return text;
        const auto* row = security_of(r);
        if (!row) return text;
        const std::string& top = assets[row->first].first;
        const Asset& asset = assets[row->first].second[row->second];
        auto subject = asset_map.find(top);
        // Interest receivable falls back to the replacements of the bond holdings, so a bond gets
        // the same substitute in both places when only the holdings have a map.
        if (subject == asset_map.end() && top == "应收利息") subject = asset_map.find("债券投资");
        if (subject == asset_map.end()) return text;
        const auto target = subject->second.find(asset);
        if (target == subject->second.end()) return text;
        const std::string& from = code_column ? asset.asset_code : asset.asset_name;
        const std::string& to = code_column ? target->second.asset_code : target->second.asset_name;
        // Only the tail is exchanged: with "123456" mapped to "654321", the cell "110201123456"
        // becomes "110201654321" and keeps its subject prefix. The empty check matters because an
        // empty tail fits every text, and the replacement would then be appended.
        if (from.empty() || !ends_with(text, from)) return text;
        return text.substr(0, text.size() - from.size()) + to;
    };
    // The target format follows the destination's extension in any letter case, while the source
    // format is asked of get_file_format.
    const bool to_xlsx = lower_extension(destination) == ".xlsx";
    if (!to_xlsx && get_file_format(full_path()) == FileFormatXLS) {
        // legacy to legacy, cell by cell as stored: each text of the shared table is masked
        // once, and only the code and name cells of the securities' rows are looked at apart
        const std::shared_ptr<XlsReader> opened = reader_ ? reader_ : std::make_shared<XlsReader>(full_path());
        const XlsReader& reader = *opened;
        XlsWriter writer;
        // Maps a string index of the source to its index in the writer, with UINT32_MAX for a
        // string not yet added. A text shared by 500 cells is thus masked and added once.
        std::vector<uint32_t> masked(reader.shared_count(), UINT32_MAX);
        writer.reserve_strings(reader.shared_count());
        // These cells cannot go through the cache, since the same shared text may need a
        // replacement in a security's row and none elsewhere.
        auto replaced = [&](uint32_t r, uint32_t c) {
            return !asset_map.empty() && c < replaced_column_.size() && replaced_column_[c] && security_of(r);
        };
        for (size_t i = 0; i < reader.sheet_names().size(); ++i) {
            writer.add_sheet(reader.sheet_names()[i]);
            reader.for_each_cell(i, [&](uint32_t r, uint32_t c, const XlsCell& cell) {
                switch (cell.kind) {
                case XlsCell::Number: writer.number_cell(r, c, cell.number); break;
                case XlsCell::Text:
                    writer.text_cell(r, c, DataMask::mask_word(value_of(r, c, std::string(cell.text)), words));
                    break;
                case XlsCell::Shared:
                    if (replaced(r, c)) {
                        const std::string text(reader.shared_string(cell.shared));
                        writer.text_cell(r, c, DataMask::mask_word(value_of(r, c, text), words));
                    } else {
                        if (masked[cell.shared] == UINT32_MAX) {
                            const std::string_view text = reader.shared_string(cell.shared);
                            // The test for a word spares texts without one the building of a
                            // masked copy.
                            masked[cell.shared] = DataMask::holds_word(text, words)
                                                      ? writer.add_string(DataMask::mask_word(text, words))
                                                      : writer.add_string(text);
                        }
                        writer.string_cell(r, c, masked[cell.shared]);
                    }
                    break;
                }
            });
        }
        writer.save(destination);
        return;
    }
    // Passing false loads each sheet, because the copy has to hold them all and not just the one
    // that was parsed.
    const Workbook wb = read_workbook(full_path(), false);
    if (to_xlsx) {
        std::vector<XlsxValueSheet> sheets;
        for (size_t i = 0; i < wb.sheets.size(); ++i) {
            // The rows are copied since wb is const and the texts are changed in place.
            XlsxValueSheet sheet{wb.names[i], wb.sheets[i]};
            for (size_t r = 0; r < sheet.rows.size(); ++r)
                for (size_t c = 0; c < sheet.rows[r].size(); ++c)
                    if (auto* s = std::get_if<std::string>(&sheet.rows[r][c]))
                        *s = DataMask::mask_word(value_of(r, c, *s), words);
            sheets.push_back(std::move(sheet));
        }
        write_xlsx_values(destination, sheets);
        return;
    }
    XlsWriter writer;
    for (size_t i = 0; i < wb.sheets.size(); ++i) {
        writer.add_sheet(wb.names[i]);
        const auto& rows = wb.sheets[i];
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c) {
                const auto row = static_cast<uint32_t>(r), col = static_cast<uint32_t>(c);
                // Cells that hold neither text nor a number are not written, so blanks stay blank.
                if (const auto* s = std::get_if<std::string>(&rows[r][c]))
                    writer.text_cell(row, col, DataMask::mask_word(value_of(r, c, *s), words));
                else if (const auto* d = std::get_if<double>(&rows[r][c])) writer.number_cell(row, col, *d);
            }
    }
    writer.save(destination);
}

}  // namespace tavrin
