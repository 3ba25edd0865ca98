/*
 * Converts the day's 恒生 deal, position and cash files into one dated CSV per output path. run()
 * loads the configuration, groups the condition rows by output, and gives each group one
 * PBLineMaker and one PBOutput that its input files share. Each file goes to the converter for its
 * type, which filters the records, puts their values under output columns and appends lines.
 * Inputs that are damaged or incomplete are collected along the way, and the output is committed
 * only if there are none. The converters for deals and positions read conf, so read_conf() must
 * have succeeded before they are called.
 */
#include "collectors/pb/pb_transfer_hs.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <thread>

#include "formats/dbf.h"
#include "platform/local_time.h"
#include "util/codec.h"
#include "util/constants.h"
#include "util/csv_reader.h"
#include "util/exception.h"
#include "util/file_discovery.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

// The class adds no serialized fields to those of the base.
const FieldTable& PBTransferHS::field_table() { return PBTransfer::field_table(); }

namespace {

// A DBF table opened for conversion, with the row's filter resolved against its fields.
struct OpenTable {
    // Members are initialized in this order, and it matters: names is read from table, and filter
    // and filter_mask are built from names.
    DbfTable table;
    std::vector<std::string> names;
    CompiledFieldFilter filter;
    std::vector<char> filter_mask;
    OpenTable(DbfTable t, const ConditionPB& row, const std::vector<std::string>& extra)
        : table(std::move(t)), names(field_names(table)), filter(row.field_filter, names), filter_mask(names.size(), 0)
    {
        // The mask marks the fields needed to decide on a record, so the first read can ask for
        // those alone. Indexes beyond the table stand for fields it lacks and are passed over.
        for (size_t i : filter.used_fields())
            if (i < names.size()) filter_mask[i] = 1;
        for (const auto& e : extra)
            if (size_t i = field_index(names, e); i < names.size()) filter_mask[i] = 1;
    }
    // Static because it runs while the object is still being constructed.
    static std::vector<std::string> field_names(const DbfTable& t)
    {
        std::vector<std::string> n;
        for (const auto& f : t.fields()) n.push_back(f.name);
        return n;
    }
    // The field map for the table; a malformed entry fails the whole file.
    std::unique_ptr<CompiledFieldMap> field_map(const ConfIni& conf, const std::string& section,
                                                std::vector<char>& mask) const
    {
        std::unique_ptr<CompiledFieldMap> map;
        try {
            map = std::make_unique<CompiledFieldMap>(conf, section, names);
        } catch (...) {
            // PBMapFailure is not a std::exception, so convert_pb_file() can tell a bad
            // configuration from an unreadable file and passes the original error on to run().
            throw PBMapFailure{std::current_exception()};
        }
        if (map->missing()) TLOG_ERROR(missing_section_text(section));
        // This mask replaces the filter's for the second read of a record, which needs the mapped
        // fields only.
        mask.assign(names.size(), 0);
        for (size_t f : map->used_fields())
            if (f < names.size()) mask[f] = 1;
        return map;
    }
};

}  // namespace

// --- 恒生 conversions -------------------------------------------------------------------

namespace {

// Work on a thread of its own while the caller goes on; join() waits for it and throws what it
// threw.
class Beside {
public:
    template <class Work>
    explicit Beside(Work work)
        : thread_([this, work] {
              // An exception that left the thread function would end the process, so it is kept
              // for join() to throw in the caller's thread.
              try {
                  work();
              } catch (...) {
                  error_ = std::current_exception();
              }
          })
    {}
    // Covers the case where the caller leaves by an exception before join(): destroying a joinable
    // thread ends the process, and the work still uses the caller's variables. An error of the
    // work is then dropped.
    ~Beside()
    {
        if (thread_.joinable()) thread_.join();
    }
    // The running thread holds `this`, so the object must stay where it was made.
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    // May be called once only; joining a second time throws std::system_error.
    void join()
    {
        thread_.join();
        if (error_) std::rethrow_exception(error_);
    }

private:
    // Declared before thread_ so that it is constructed before the thread starts and may write to
    // it.
    std::exception_ptr error_;
    std::thread thread_;
};

// Records a piece holds: few enough that the pieces in hand stay small, many enough that a
// thread's start is nothing beside the piece.
constexpr size_t hs_piece = size_t(1) << 16;

// The accepted records of a piece, with their deal numbers one after another.
struct AcceptedDeals {
    // Deal numbers "A1" and "B22" are stored as deals "A1B22" with ends {2, 5}; records and ends
    // have the same length.
    std::vector<uint32_t> records;
    std::vector<uint32_t> ends;  // where each one's deal number ends in `deals`
    std::string deals;
};

}  // namespace

// Works in two passes over the table: the first reads only the filter fields and the deal number
// to choose the records, the second reads the mapped fields of the chosen ones. The chosen record
// numbers are all that is kept between them, so memory does not grow with the width of the table.
bool PBTransferHS::transfer_trealdeal(const std::string& path, const ConditionPB& row, PBLineMaker& lines,
                                      PBOutput& out)
{
    TLOG_INFO("开始处理PB的TrealDeal文件：" + path);
    return convert_pb_file(out, [&] {
        OpenTable t(DbfTable::open(path), row, {"CJBH"});
        const size_t count = t.table.record_count();
        const size_t deal_field = field_index(t.names, "CJBH");
        // Records without a deal number share this one key, so of them too only the last is
        // written. The length is given because the text begins with a control character set apart
        // from real numbers.
        const std::string no_deal("\x01none", 5);
        // A second thread reads the next piece while this one works on the last: with a table
        // of its own, since a table is read by one thread at a time. Each piece's records are
        // taken in file order, so errors and their records are those of a reading in order.
        const bool two = std::thread::hardware_concurrency() > 1 && count > hs_piece;
        std::optional<DbfTable> other;
        if (two) other.emplace(DbfTable::open(path));
        DbfRecord values, other_values;

        // first pass: the accepted records; of several with one deal number the last one
        // counts, in the place of the first
        auto accept = [&](const DbfTable& table, DbfRecord& into, size_t from, AcceptedDeals& piece) {
            piece.records.clear();
            piece.ends.clear();
            piece.deals.clear();
            for (size_t i = from; i < std::min(count, from + hs_piece); ++i) {
                if (!table.read(i, into, t.filter_mask) || !t.filter.match(into)) continue;
                piece.records.push_back(static_cast<uint32_t>(i));
                piece.deals += deal_field < into.size() && into[deal_field] ? *into[deal_field] : no_deal;
                piece.ends.push_back(static_cast<uint32_t>(piece.deals.size()));
            }
        };
        PBDealIndex by_deal;
        // Record numbers in output order; by_deal stores positions in this list. Deals A, B, A in
        // records 0, 1, 2 leave {2, 1}: the later A takes the first place.
        std::vector<uint32_t> winners;
        AcceptedDeals ready, next;
        // At the top of the loop `ready` holds the piece that starts at `from`; this call sets
        // that up for the first turn.
        accept(t.table, values, 0, ready);
        for (size_t from = 0; from < count; from += hs_piece) {
            const size_t following = from + hs_piece;
            // Declared inside the loop body so that an exception there waits for the thread before
            // `next` and the second table go away.
            std::optional<Beside> reading;
            if (two && following < count)
                reading.emplace([&, following] { accept(*other, other_values, following, next); });
            // The step sets begin to the end of the current number and then advances k: with ends
            // {2, 5} the views are bytes 0 to 2 and 2 to 5.
            for (size_t k = 0, begin = 0; k < ready.records.size(); begin = ready.ends[k++]) {
                const std::string_view deal(ready.deals.data() + begin, ready.ends[k] - begin);
                // winners.size() is the place the record takes if the deal is new.
                const size_t earlier = by_deal.find_or_insert(deal, winners.size());
                if (earlier == std::string::npos) winners.push_back(ready.records[k]);
                else winners[earlier] = ready.records[k];
            }
            // join() throws a reading error only after the piece before it has been worked
            // through, which keeps errors in file order.
            if (reading) reading->join();
            else if (following < count) accept(t.table, values, following, next);
            // After the last piece this brings back old contents, but the loop ends before they
            // are looked at.
            std::swap(ready, next);
        }
        if (winners.empty()) {
            // Finding nothing is no failure: convert_pb_file() returns true and the file is backed
            // up.
            TLOG_INFO(format("文件中未解析出流水:{}", path_text(fs_path(row.output_file).stem())));
            return;
        }

        // second pass: map and write them, every second piece made by the second thread with a
        // line maker of its own and added after the piece before it
        std::vector<char> map_mask;
        auto map = t.field_map(*conf, "HS.FieldMap", map_mask);
        // The map goes away with this file while `lines` serves the rest of the group, so the
        // maker has to hold the column list itself.
        lines.keep(map->shared_columns());
        // line() changes the maker's caches, so the two threads cannot share one.
        PBLineMaker other_lines(lines.header());
        other_lines.keep(map->shared_columns());
        auto write = [&](const DbfTable& table, DbfRecord& into, PBLineMaker& maker, size_t from, std::string& text,
                         PBOutput* output) {
            std::vector<std::optional<std::string>> mapped;
            for (size_t k = from; k < std::min(winners.size(), from + hs_piece); ++k) {
                table.read(winners[k], into, map_mask);
                map->map(into, mapped);
                maker.line(text, map->columns(), mapped);
                // Only the calling thread passes an output, and its text is then the output's own
                // buffer, which is emptied block by block. The other thread's piece gathers whole
                // in `made`.
                if (output) output->line_done();
            }
        };
        std::string made;
        // With two threads each turn covers 131072 winners. Of 150000, the first turn gives 0 to
        // 65535 to this thread and 65536 to 131071 to the other; the second turn has 18928 left
        // and starts no thread.
        for (size_t from = 0; from < winners.size(); from += (two ? 2 : 1) * hs_piece) {
            const size_t following = from + hs_piece;
            std::optional<Beside> making;
            if (two && following < winners.size())
                making.emplace([&, following] {
                    made.clear();
                    write(*other, other_values, other_lines, following, made, nullptr);
                });
            write(t.table, values, lines, from, out.buffer(), &out);
            if (making) {
                making->join();
                // Appended after this thread's own piece is done and the other has been joined, so
                // lines keep the order of winners and `made` is free for the next turn.
                out.append(made);
            }
        }
    });
}

// Writes one line for each accepted record, in file order and without merging duplicates, so a
// single pass is enough.
bool PBTransferHS::transfer_cc(const std::string& path, const ConditionPB& row, PBLineMaker& lines, PBOutput& out)
{
    TLOG_INFO("开始处理PB持仓文件：" + path);
    return convert_pb_file(out, [&] {
        OpenTable t(DbfTable::open(path), row, {});
        std::unique_ptr<CompiledFieldMap> map;
        std::vector<char> map_mask;
        DbfRecord values;
        std::vector<std::optional<std::string>> mapped;
        size_t count = 0;
        for (size_t i = 0; i < t.table.record_count(); ++i) {
            if (!t.table.read(i, values, t.filter_mask) || !t.filter.match(values)) continue;
            // Built at the first accepted record, so a table with none never fails on a malformed
            // field map.
            if (!map) {
                map = t.field_map(*conf, "HS.FieldMap.CC", map_mask);
                lines.keep(map->shared_columns());
            }
            // Reads the same record again with the map's mask, overwriting the filter's values,
            // which are no longer needed.
            t.table.read(i, values, map_mask);
            map->map(values, mapped);
            lines.line(out.buffer(), map->columns(), mapped);
            out.line_done();
            ++count;
        }
        if (count == 0) TLOG_INFO(format("文件中未解析出持仓:{}", path));
    });
}

bool PBTransferHS::transfer_zj(const std::string& path, const ConditionPB& row, PBLineMaker& lines, PBOutput& out)
{
    TLOG_INFO("开始处理PB资金文件：" + path);
    // Static, so its address outlives every line maker and needs no keep().
    static const std::vector<std::string> cash_columns = {"证券代码", "业务名称", "成交数量", "成交金额"};
    const size_t start = out.mark();
    size_t count = 0;
    try {
        auto rows = read_csv_file(path, "GB18030");
        if (rows.empty()) throw Error("文件没有标题行");
        const std::vector<std::string> names = rows.front();
        CompiledFieldFilter filter(row.field_filter, names);
        // A missing column gives SIZE_MAX, which the range check below skips; the other one is
        // still converted.
        size_t in_idx = field_index(names, "入金"), out_idx = field_index(names, "出金");
        std::vector<std::optional<std::string>> values;
        for (size_t r = 1; r < rows.size(); ++r) {
            if (rows[r].size() == 1 && rows[r][0].empty()) continue;  // an empty line
            // Cells a short row lacks stay null, and cells beyond the title row are ignored.
            values.assign(names.size(), std::nullopt);
            for (size_t i = 0; i < names.size() && i < rows[r].size(); ++i) values[i] = rows[r][i];
            if (!filter.match(values)) continue;
            // A row makes up to two lines, money in before money out: 入金 100 with 出金 50 gives
            // both, 入金 100 with 出金 0 gives the first only.
            for (auto [idx, business] : {std::pair{in_idx, "资金存入"}, std::pair{out_idx, "资金取出"}}) {
                if (idx >= values.size() || !values[idx]) continue;
                const std::string& amount = *values[idx];
                // The test is on the text itself, not on a numeric value.
                if (amount.empty() || amount == "0") continue;
                // The amount fills both 成交数量 and 成交金额. Header columns outside cash_columns are
                // left empty by the line maker.
                lines.line(out.buffer(), cash_columns, PBFieldViews{"CNY", business, amount, amount});
                out.line_done();
                ++count;
            }
        }
    } catch (const WriteError&) {
        throw;  // the output fails as a whole
    } catch (const std::exception& e) {
        out.rollback(start);
        report_unsupported(e);
        return false;
    }
    if (count == 0) TLOG_INFO(format("文件中未解析出资金:{}", path));
    return true;
}

void PBTransferHS::run(const std::vector<ConditionPBPtr>& conditions)
{
    if (!read_conf()) return;
    // Taken once, so file selection and output names agree even if midnight passes during the run.
    const std::string today = platform::local_time_text("%Y%m%d");
    std::map<std::string, std::vector<ConditionPBPtr>> groups;
    // Null rows are skipped; the others keep their given order within a group.
    for (const auto& row : conditions)
        if (row) groups[path_text(fs_path(row->output_path) / fs_path(row->output_file))].push_back(row);

    for (const auto& [output, rows] : groups) {
        // Declared outside the try so that the handlers below can name the output.
        std::string dated;
        try {
            std::vector<std::string> header;
            // The header comes from the first row whose section has keys. A section missing before
            // that point fails the whole group; rows after it are not checked here.
            for (const auto& row : rows) {
                std::string section = field_section_map(row->file_type);
                if (section.empty() || !conf->has_section(section))
                    throw Error(missing_section_text(section.empty() ? pb_file_type_text(row->file_type) : section));
                header = conf->keys(section);
                if (!header.empty()) break;
            }
            PBLineMaker lines(header);
            const auto& first = rows.front();
            dated = dated_output_path(first->output_path, first->output_file, today);
            // the output is written as the files are converted and appears when complete
            PBOutput out(dated);
            // Goes in before any mark is taken, so no rollback of an input file removes it.
            out.buffer() += lines.header_line();
            // inputs that were not read whole: the output is then not written
            std::vector<std::string> withheld;
            for (const auto& row : rows) {
                std::vector<std::string> keys;
                for (auto& k : split_text(row->input_file, ';'))
                    if (!k.empty()) keys.push_back(k);
                // With no pattern given, the text of the file type serves as the only key.
                if (row->input_file.empty()) keys = {pb_file_type_text(row->file_type)};
                for (const auto& [folder, name] : pb_group_files(row->input_path, keys, withheld)) {
                    // A file of another day is passed over without a backup and does not hold back
                    // the output.
                    if (name.find(today) == std::string::npos) {
                        TLOG_DEBUG(format("非当天[{}]pb文件：{}", today, name));
                        continue;
                    }
                    TLOG_INFO(format("开始处理文件：{}", name));
                    const std::string path = path_text(fs_path(folder) / fs_path(name));
                    const size_t before = out.mark();
                    try {
                        bool read = true;
                        switch (row->file_type) {
                        case PBFileTypeTrealdeal: read = transfer_trealdeal(path, *row, lines, out); break;
                        case PBFileTypeCC: read = transfer_cc(path, *row, lines, out); break;
                        case PBFileTypeZJ: read = transfer_zj(path, *row, lines, out); break;
                        // Inside the switch `continue` belongs to the file loop, so the backup
                        // below is skipped.
                        default: continue;  // nothing to convert, nothing to back up
                        }
                        // An unreadable file with another extension is reported by its converter
                        // but does not stop the output. The backup follows in either case.
                        if (!read && table_extension(path)) {
                            TLOG_ERROR(format("文件已损坏：{}", path));
                            withheld.push_back(format("文件已损坏：{}", path));
                        }
                        backup_file(folder, name);
                    } catch (const WriteError&) {
                        throw;  // the output fails as a whole
                    } catch (const IncompleteInput& e) {
                        // not converted and not backed up: the next run tries again
                        TLOG_ERROR(format("处理PB文件错误：{}", name));
                        TLOG_ERROR(e.what());
                        withheld.push_back(e.what());
                    } catch (const std::exception& e) {
                        // Reached for a malformed field map, among others. The file adds no lines
                        // and gets no backup, but it is not put in `withheld`, so the rest of the
                        // group can still be written.
                        out.rollback(before);
                        TLOG_ERROR(format("处理PB文件错误：{}", name));
                        TLOG_DEBUG(make_exception_str(e));
                    }
                }
            }

            if (!withheld.empty()) {
                report_output_withheld(dated, withheld);
                // Leaves the scope of `out` without commit(), so no output appears for this group.
                continue;
            }
            try {
                // Has handlers of its own so that a failed commit is logged and neither success
                // message below is reached.
                out.commit();
            } catch (const WriteError& e) {
                TLOG_ERROR("保存结果文件出错。" + dated);
                TLOG_ERROR(e.what());
                continue;
            } catch (const std::exception& e) {
                TLOG_ERROR("保存结果文件出错。" + dated);
                TLOG_DEBUG(make_exception_str(e));
                continue;
            }
            TLOG_INFO(format("输出文件：{}", output));
            out.report_written();
        } catch (const WriteError& e) {
            // nothing of the group reaches its output file
            TLOG_ERROR("保存结果文件出错。" + dated);
            TLOG_ERROR(e.what());
        } catch (const std::exception& e) {
            // A group without a usable section ends here. The loop then goes on with the next
            // output.
            TLOG_DEBUG(make_exception_str(e));
        }
    }
}

}  // namespace tavrin
