/*
 * Merges the input files of all condition rows that share an output path into one dated CSV
 * output. run() loads the configuration and groups the rows, and transfer() then handles one
 * group: it resolves the field mapping once per input file, while read_records() streams that file
 * through the header, record and deliver callbacks. Header must come before the first record,
 * because it builds the filter and the column moves that records use. The output is committed only
 * after the last input, and not at all when an input was withheld or no lines were produced.
 */
#include "collectors/pb/pb_transfer_xt.h"

#include <deque>

#include "formats/xls_reader.h"
#include "formats/xlsx_reader.h"
#include "util/file_discovery.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

const FieldTable& PBTransferXT::field_table() { return PBTransfer::field_table(); }

std::optional<std::string> pb_cell_text(const CellValue& v)
{
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* d = std::get_if<double>(&v)) return float_repr(*d);
    // Any other kind of cell gives an empty text. The result therefore holds a value on each path,
    // which read_records() relies on when it dereferences it unchecked.
    return std::string();
}

void for_each_pb_workbook_row(const std::string& path,
                              const std::function<void(long row, std::vector<CellValue>& cells)>& visit)
{
    const std::string ext = to_lower(path_text(fs_path(path).extension()));
    if (ext == ".xls") {
        // Held by value, since the reader is a temporary that is gone after this statement.
        auto rows = XlsReader(path).sheet(0).rows;
        for (size_t r = 0; r < rows.size(); ++r) visit(static_cast<long>(r), rows[r]);
        return;
    }
    if (ext == ".xlsx") return XlsxReader(path).for_each_row(0, visit);
    throw Error(format("不是Excel文件：{}", path));
}

void PBTransferXT::read_records(const std::string& path,
                                const std::function<void(const std::vector<std::string>&, const PBTextReader*)>& header,
                                const std::function<void(PBFieldViews&, int slot, std::string& lines)>& record,
                                const std::function<void(std::string& lines)>& deliver)
{
    const std::string ext = to_lower(path_text(fs_path(path).extension()));
    if (ext == ".csv") {
        PBTextReader reader(path, PBTextReader::Csv, "");
        // Set before header() is called, because the mapping there asks raw() whether the values
        // still need encoding.
        reader.keep_raw_text();
        header(reader.names(), &reader);
        convert_pb_text(reader, record, deliver);
        return;
    }
    if (ext == ".xls" || ext == ".xlsx") {
        // the first row names the columns, every later one is a record (rows without cells too)
        std::vector<std::string> names;
        // Index of the row expected next; 0 also means that the header has not been given yet.
        long next = 0;
        std::vector<std::string> texts;
        PBFieldViews values;
        std::string lines;
        auto take = [&](const std::vector<CellValue>& cells) {
            // Sized to the header: a short row is padded with empty texts, and cells beyond the
            // last named column are dropped.
            texts.assign(names.size(), std::string());
            for (size_t i = 0; i < names.size() && i < cells.size(); ++i) texts[i] = *pb_cell_text(cells[i]);
            values.assign(texts.begin(), texts.end());
            // A workbook is read on one thread, so slot 0 serves for all its records.
            record(values, 0, lines);
            if (lines.size() >= csv_write_block) {
                deliver(lines);
                // Cleared here because deliver() is not required to empty the string; otherwise
                // the block would be written again with the next one.
                lines.clear();
            }
        };
        const std::vector<CellValue> none;
        for_each_pb_workbook_row(path, [&](long row, std::vector<CellValue>& cells) {
            if (next == 0) {
                // the first row names the columns, even when it has no cells
                next = 1;
                // If the first visited row is not row 0, the sheet's row 0 had no cells: the names
                // stay empty and the visited row is handled as a record below.
                if (row == 0)
                    for (const auto& v : cells) names.push_back(pb_cell_text(v).value_or(""));
                header(names, nullptr);
                if (row == 0) return;
            }
            // Rows the reader left out still count as records. After row 4 next is 5, so a visit
            // to row 7 first gives empty records for rows 5 and 6.
            for (; next < row; ++next) take(none);
            take(cells);
            next = row + 1;
        });
        // The last, partly filled block. It may be empty, which deliver() has to accept.
        deliver(lines);
        return;
    }
    TLOG_INFO(format("不支持的文件后缀：{}，文件名：{}", path_text(fs_path(path).extension()), path));
}

void PBTransferXT::transfer(const std::string& output, const std::vector<ConditionPBPtr>& rows)
{
    TLOG_DEBUG(format("处理输出：{}", output));
    const std::string section = "XT.FieldMap";
    if (!conf || !conf->has_section(section)) throw Error(missing_section_text(section));
    const std::vector<std::string> keys = conf->keys(section);
    std::vector<std::vector<std::string>> candidates;
    for (const auto& k : keys) {
        std::vector<std::string> c;
        for (const auto& name : split_text(conf->get(section, k).value_or(""), ',')) c.push_back(trim(name));
        candidates.push_back(std::move(c));
    }
    const std::string today = pb_today();
    // one line maker per thread, each in cache lines of its own
    struct alignas(64) Maker {
        PBLineMaker lines;
    } makers[2] = {{PBLineMaker(keys)}, {PBLineMaker(keys)}};
    // the group's file, written as its records come; it appears only when the group has records
    PBOutput out(dated_output_path(rows.front()->output_path, rows.front()->output_file, today));
    // Put straight into the buffer and not counted in `written`, so a header alone does not make
    // an output.
    out.buffer() += makers[0].lines.header_line();
    size_t written = 0;  // pieces of lines written
    // A deque, because emplace_back() leaves references to its earlier elements valid, whereas a
    // growing vector would move them.
    std::deque<std::vector<std::string>> columns_of_files;  // the line maker keeps each file's by address
    std::vector<std::string> withheld;  // inputs not read whole: the output is then not written
    for (const auto& row : rows) {
        // The text of the file type is the first key; the non-empty parts of input_file between
        // semicolons follow it.
        std::vector<std::string> file_keys = {pb_file_type_text(row->file_type)};
        for (auto& k : split_text(row->input_file, ';'))
            if (!k.empty()) file_keys.push_back(k);
        for (const auto& [folder, name] : pb_group_files(row->input_path, file_keys, withheld)) {
            TLOG_INFO(format("处理文件开始：{}", name));
            const std::string path = path_text(fs_path(folder) / fs_path(name));
            std::unique_ptr<CompiledFieldFilter> filter;
            std::vector<std::string>* names = nullptr;
            std::vector<std::pair<size_t, size_t>> moves;  // to, from
            size_t date_at = SIZE_MAX;
            // the mapping resolved once per file: each key from its first candidate that the
            // records have (earlier keys included), in key order
            bool encoded = false;  // the values are in the output's encoding already
            auto header = [&](const std::vector<std::string>& source, const PBTextReader* text) {
                encoded = text && text->raw();
                // Built on the source names, before the mapping below adds columns, and so matched
                // against records in their source width.
                filter = std::make_unique<CompiledFieldFilter>(
                    text ? text->value_filter(row->field_filter) : row->field_filter, source);
                names = &columns_of_files.emplace_back(source);
                for (size_t k = 0; k < keys.size(); ++k) {
                    // With candidates "x,y" and a file of ten columns that has only y, at 4, from
                    // becomes 4. If the key is no column yet, it is appended at 10 and the move is
                    // (10, 4). A key without any candidate in the file gets no move.
                    size_t from = SIZE_MAX;
                    for (const auto& c : candidates[k])
                        if ((from = field_index(*names, c)) != SIZE_MAX) break;
                    if (from == SIZE_MAX) continue;
                    // A key that is already a column is overwritten in place, so a later key
                    // reading that column gets the mapped value. The moves must therefore run in
                    // the order they were added.
                    size_t to = field_index(*names, keys[k]);
                    if (to == SIZE_MAX) {
                        to = names->size();
                        names->push_back(keys[k]);
                    }
                    moves.emplace_back(to, from);
                }
                date_at = field_index(*names, "成交日期");
                // Neither the file nor the mapping has the trade date, so a column is added for
                // record() to fill with today's date.
                if (date_at == SIZE_MAX) {
                    date_at = names->size();
                    names->push_back("成交日期");
                }
            };
            auto record = [&](PBFieldViews& values, int slot, std::string& lines) {
                // Tested before the resize and the moves, while the values still line up with the
                // source columns.
                if (!filter->match(values)) return;
                // Makes room for the columns that header() added; they hold no value until a move
                // or the date fills them.
                values.resize(names->size());
                for (const auto& [to, from] : moves) values[to] = values[from];
                if (!values[date_at] || values[date_at]->empty()) values[date_at] = today;
                // The slot picks the maker, so two converting threads never share one.
                makers[slot].lines.line(lines, *names, values, encoded);
            };
            auto deliver = [&](std::string& lines) {
                // Empty blocks are not counted: `written` staying 0 is what tells that the group
                // has no records.
                if (lines.empty()) return;
                out.append(lines);
                ++written;
            };
            // read as it comes; an unreadable CSV takes back what it added and withholds the
            // group's output (a workbook that cannot be read fails the group)
            const size_t mark = out.mark();
            const size_t before = written;
            try {
                read_records(path, header, record, deliver);
            } catch (const WriteError&) {
                // A failure of the output must not be reported as a damaged input, so it ends the
                // group at once.
                throw;
            } catch (const std::exception& e) {
                TLOG_ERROR(format("文件已损坏：{}", path));
                if (to_lower(path_text(fs_path(path).extension())) != ".csv") throw;
                TLOG_DEBUG(make_exception_str(e));
                // The loop goes on with the remaining files, so one report can name several
                // unreadable inputs.
                withheld.push_back(format("文件已损坏：{}", path));
                out.rollback(mark);
                written = before;
            }
            TLOG_INFO(format("处理文件结束：{}", name));
        }
    }
    // Tested before `written`, so that a group whose only input was unreadable is reported as
    // withheld and not as having no output.
    if (!withheld.empty()) {
        report_output_withheld(dated_output_path(rows.front()->output_path, rows.front()->output_file, today),
                               withheld);
        return;
    }
    if (written == 0) {
        TLOG_INFO(format("[{}]无输出", output));
        return;
    }
    out.commit();
    TLOG_INFO(format("输出文件：{}", output));
    out.report_written();
}

void PBTransferXT::run(const std::vector<ConditionPBPtr>& conditions)
{
    read_conf();  // without the configuration every group fails at its mapping
    // Null rows are skipped and a group is created with its first row, so transfer() can use
    // rows.front() unchecked. The map runs the groups in order of output path, not of the
    // conditions; within a group the rows keep their order.
    std::map<std::string, std::vector<ConditionPBPtr>> groups;
    for (const auto& row : conditions)
        if (row) groups[path_text(fs_path(row->output_path) / fs_path(row->output_file))].push_back(row);
    for (const auto& [output, rows] : groups) {
        // A failed group is logged and the next ones still run.
        try {
            transfer(output, rows);
        } catch (const std::exception& e) {
            TLOG_DEBUG(make_exception_str(e));
        }
    }
}

}  // namespace tavrin
