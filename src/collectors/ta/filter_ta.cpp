/*
 * Fetches the chosen interfaces' records for a window of days ending today and splits them by
 * fund. run() handles one interface at a time: it sorts the records by fund, writes each fund's
 * CSV at once and packs the same records into that fund's TASheet. The workbooks need the sheets
 * of all interfaces, so save_serial() runs only after the last one. Columns are not fixed
 * beforehand; both formats collect the titles as they appear and leave a cell empty where a record
 * lacks the title. A file that cannot be written is logged and does not stop the run.
 */
#include "collectors/ta/filter_ta.h"

#include <QDate>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unordered_map>

#include "formats/xlsx_writer.h"
#include "util/codec.h"
#include "util/csv_writer.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* fund_title = "基金代码";

// Records without the fund title share the empty fund. The static string lets the result be a
// reference in that case too; otherwise it refers into the record and lives no longer than it.
const std::string& fund_of(const TARecord& record)
{
    static const std::string none;
    for (const auto& [title, value] : record)
        if (title == fund_title) return value;
    return none;
}

double since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Titles in order of first appearance, and each record's values placed under them.
struct Table {
    std::vector<std::string> columns;
    std::unordered_map<std::string, size_t> index;
    // Must see every record before row() is used, since the header is written first and index.at()
    // throws on an unknown title. Records with titles a,b and then b,c give the columns a,b,c, and
    // the second row starts with an empty cell.
    void note(const TARecord& record)
    {
        for (const auto& cell : record)
            if (index.find(cell.first) == index.end()) {
                index.emplace(cell.first, columns.size());
                columns.push_back(cell.first);
            }
    }
    std::vector<std::string> row(const TARecord& record) const
    {
        std::vector<std::string> cells(columns.size());
        for (const auto& [title, value] : record) cells[index.at(title)] = value;
        return cells;
    }
};

// Seven bits per byte, lowest first, with the high bit set while more follow. 300 becomes 0xAC
// 0x02: the low seven bits are 44, marked with 0x80, and 2 remains. The do loop makes 0 take one
// byte instead of none.
void put_size(std::string& out, size_t n)
{
    do {
        const unsigned char low = n & 0x7F;
        n >>= 7;
        out += static_cast<char>(n ? low | 0x80 : low);
    } while (n);
}

// Reverses put_size() and leaves `at` behind the number: 0xAC 0x02 gives 44 + (2 << 7) = 300. It
// relies on `at` standing at the start of a number written by put_size().
size_t get_size(const std::string& in, size_t& at)
{
    size_t n = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(in[at++]);
        n |= static_cast<size_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return n;
    }
}

}  // namespace

// A record is stored as column number, value length and value bytes, repeated. Numbers never
// change once given, so rows packed earlier stay valid when a later record brings new titles.
void TASheet::add(const TARecord& record)
{
    std::string packed;
    for (const auto& [title, value] : record) {
        auto it = index_.find(title);
        if (it == index_.end()) {
            it = index_.emplace(title, columns.size()).first;
            columns.push_back(title);
        }
        put_size(packed, it->second);
        put_size(packed, value.size());
        packed += value;
    }
    packed_rows.push_back(std::move(packed));
}

std::vector<std::vector<std::string>> TASheet::rows() const
{
    std::vector<std::vector<std::string>> out;
    out.reserve(packed_rows.size() + 1);
    out.push_back(columns);
    for (const auto& packed : packed_rows) {
        // Sized by the final number of columns, so a record packed before a title first appeared
        // gets an empty cell for it.
        std::vector<std::string> cells(columns.size());
        for (size_t at = 0; at < packed.size();) {
            // Column first, then length, in the order add() wrote them. The length marks where the
            // value ends, so it may hold any bytes.
            const size_t column = get_size(packed, at);
            const size_t length = get_size(packed, at);
            cells[column] = packed.substr(at, length);
            at += length;
        }
        out.push_back(std::move(cells));
    }
    return out;
}

std::string ta_sheet_name(const std::string& api, const std::vector<std::string>& taken)
{
    // Cut and counted in UTF-16 units, so that the limit of 31 holds for characters outside ASCII
    // too.
    std::u16string name = utf8_to_utf16(api);
    for (auto& c : name)
        if (std::u16string_view(u"[]:*?/\\").find(c) != std::u16string_view::npos) c = u'_';
    if (name.empty()) name.push_back(u'_');
    auto fit = [](std::u16string s, size_t limit) {
        if (s.size() > limit) s.resize(limit);
        if (!s.empty() && s.back() >= 0xD800 && s.back() <= 0xDBFF) s.pop_back();  // half a pair
        return utf16_to_utf8(s);
    };
    // workbooks compare sheet names without regard to case
    auto used = [&](const std::string& candidate) {
        const std::string folded = to_lower(candidate);
        // "Sheet" counts as taken from the start, because save_serial() adds a sheet of that name
        // at the end.
        return folded == "sheet" ||
               std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return to_lower(t) == folded; });
    };
    std::string candidate = fit(name, 31);
    // The mark replaces the end of a long name. If a 31-unit name is taken, its first 29 units and
    // "~2" are tried, then "~3"; from "~10" on, 28 units are kept.
    for (int n = 2; used(candidate); ++n) {
        std::string mark(1, '~');
        mark += std::to_string(n);
        const std::u16string tail = utf8_to_utf16(mark);
        candidate = fit(name, 31 - tail.size()) + utf16_to_utf8(tail);
    }
    return candidate;
}

const FieldTable& FilterTA::field_table()
{
    static const FieldTable t = Fields<FilterTA>()
                                    .text("name", &Filter::name)
                                    .record("client", static_cast<RecordPtr FilterTA::*>(&Filter::client))
                                    .texts("query_api", &FilterTA::query_api)
                                    .text("output_path", &FilterTA::output_path)
                                    .integer("start_day", &FilterTA::start_day)
                                    .text("prefix", &FilterTA::prefix)
                                    .text("suffix", &FilterTA::suffix);
    return t;
}

FilterTA::FilterTA() { load_ta_api_groups("Load data dict failure: {}"); }

// Failures are logged and not thrown, so run() goes on with the next fund.
void FilterTA::save_result(const std::string& api, const std::string& fund, const std::vector<TARecord>& records) const
{
    const fs::path dir = fs_path(output_path) / fs_path(safe_file_part(api));
    const std::string path =
        path_text(dir / fs_path(safe_file_part(prefix + "-" + fund + "-" + suffix + "-" + api + ".csv")));
    try {
        fs::create_directories(dir);
        Table table;
        // A first pass over all records settles the columns, because the header is written before
        // any row.
        for (const auto& record : records) table.note(record);
        CsvFileWriter out(path, system_charset());
        out.write_row(table.columns);
        for (const auto& record : records) out.write_row(table.row(record));
        out.commit();
    } catch (const std::exception& e) {
        TLOG_DEBUG(make_exception_str(e));
        TLOG_ERROR(format("写入文件失败，请确认文件是否被占用：{}", path));
    }
}

void FilterTA::save_serial(const TAFundSheets& funds) const
{
    for (const auto& [fund, sheets_in_call_order] : funds) {
        std::vector<XlsxSheet> sheets;
        std::vector<std::string> taken;
        // each new sheet goes in front of the earlier ones
        for (auto it = sheets_in_call_order.rbegin(); it != sheets_in_call_order.rend(); ++it) {
            XlsxSheet sheet;
            sheet.name = ta_sheet_name(it->api, taken);
            taken.push_back(sheet.name);
            sheet.rows = it->rows();
            sheets.push_back(std::move(sheet));
        }
        sheets.push_back({"Sheet", {}});
        const std::string path =
            path_text(fs_path(output_path) / fs_path(safe_file_part(prefix + "-" + fund + "-" + suffix + ".xlsx")));
        TLOG_INFO("保存结果:" + path);
        try {
            write_xlsx(path, sheets);
        } catch (const std::exception& e) {
            TLOG_DEBUG(make_exception_str(e));
            TLOG_ERROR(format("写入文件失败，请确认文件是否被占用：{}", path));
        }
    }
}

void FilterTA::run(const RunArgs&)
{
    TLOG_INFO(format("TA任务开始：{}", name));
    std::error_code ec;
    // The overload with an error code reports a bad path as false instead of throwing. The test
    // comes before any request is sent.
    if (output_path.empty() || !fs::is_directory(fs_path(output_path), ec)) {
        TLOG_ERROR(format("输出路径不存在：{}", output_path));
        return;
    }
    auto service = std::dynamic_pointer_cast<ClientZXTG>(client);
    if (!service) {
        TLOG_ERROR("未初始化 TA client");
        return;
    }
    // the run's requests share one connection, ended with the run
    struct Closing {
        // Closes on every way out from here, including a failed login and an exception from a
        // request.
        ClientZXTG& client;
        ~Closing() { client.close(); }
    } closing{*service};
    if (service->authorization.empty() && !service->login()) return;

    const QDate today = QDate::currentDate();
    const std::string end_date = today.toString("yyyyMMdd").toStdString();
    // A start_day of 3 on the 10th asks for the 7th to the 10th; 0 asks for today only.
    const std::string begin_date = today.addDays(-start_day).toString("yyyyMMdd").toStdString();
    last_csv_seconds = last_workbook_seconds = 0;
    // fund -> (interface, records) in the order the interfaces first gave the fund records
    TAFundSheets funds;
    for (const auto& api : query_api) {
        auto records = service->run_api(api, {{"begin_date", begin_date}, {"end_date", end_date}});
        // Brings each fund's records together for the loop below; being stable, it keeps the order
        // in which the interface gave them.
        std::stable_sort(records.begin(), records.end(),
                         [](const TARecord& a, const TARecord& b) { return fund_of(a) < fund_of(b); });
        for (size_t from = 0; from < records.size();) {
            // A copy, because the records it comes from are moved away just below.
            const std::string fund = fund_of(records[from]);
            size_t to = from;
            while (to < records.size() && fund_of(records[to]) == fund) ++to;
            // The moved-from records are not read again, as the loop continues at `to`.
            std::vector<TARecord> run(std::make_move_iterator(records.begin() + static_cast<long>(from)),
                                      std::make_move_iterator(records.begin() + static_cast<long>(to)));
            const auto t0 = std::chrono::steady_clock::now();
            save_result(api, fund, run);
            last_csv_seconds += since(t0);
            auto& sheets = funds[fund];
            // An interface that is listed twice in query_api goes on filling its first sheet.
            auto sheet = std::find_if(sheets.begin(), sheets.end(), [&](const TASheet& s) { return s.api == api; });
            if (sheet == sheets.end()) {
                sheets.emplace_back();
                // emplace_back() may have moved the sheets, so the iterator is taken anew.
                sheet = std::prev(sheets.end());
                sheet->api = api;
            }
            for (const auto& record : run) sheet->add(record);
            from = to;
        }
    }
    const auto t0 = std::chrono::steady_clock::now();
    save_serial(funds);
    last_workbook_seconds = since(t0);
    TLOG_INFO(format("TA任务结束：{}", name));
}

}  // namespace tavrin
