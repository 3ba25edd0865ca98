/*
 * Turns the conditions of a DB task into SQL statements, executes them and streams the rows to CSV
 * files. run connects the client, then takes the conditions in order: make_sql_content fills the
 * template, and save_result sends the cursor's rows to one file or to one file per value of
 * split_field. Rows pass through one at a time, so this code never holds a whole result. Two kinds
 * of failure are kept apart: trouble with a file is logged and costs only that file, while a
 * database failure is thrown on and ends the run.
 */
#include "collectors/db/filter_db.h"

#include <filesystem>
#include <map>

#include "collectors/db/db_kind.h"
#include "util/codec.h"
#include "util/constants.h"
#include "util/csv_writer.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/settings_ini.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

// --- records ----------------------------------------------------------------------------

const FieldTable& ConditionDB::field_table()
{
    // The parameters carry no check because a template may need fewer than four, or none.
    static const FieldTable t = Fields<ConditionDB>()
                                    .text("sql_file", &ConditionDB::sql_file, check_not_empty)
                                    .text("output_file", &ConditionDB::output_file, check_not_empty)
                                    .text("output_path", &ConditionDB::output_path, check_not_empty)
                                    .text("param1", &ConditionDB::param1)
                                    .text("param2", &ConditionDB::param2)
                                    .text("param3", &ConditionDB::param3)
                                    .text("param4", &ConditionDB::param4);
    return t;
}

bool ConditionDB::equals(const Condition& other) const
{
    // A condition of another class casts to null and so compares unequal.
    auto* o = dynamic_cast<const ConditionDB*>(&other);
    return o && sql_file == o->sql_file && output_file == o->output_file && output_path == o->output_path &&
           param1 == o->param1 && param2 == o->param2 && param3 == o->param3 && param4 == o->param4;
}

const FieldTable& FilterDB::field_table()
{
    static const FieldTable t =
        Fields<FilterDB>().inherit(Filter::field_table()).boolean("split_by_date", &FilterDB::split_by_date);
    return t;
}

FilterDB::FilterDB()
{
    // Stays in force when the settings file lacks the key or holds an empty value for it.
    split_field = "估值日期";
    try {
        auto v = IniFile::read(app_file(sys_ini)).get("DATABASE", "SPLIT_FILE_BY_FIELD");
        if (v && !v->empty()) split_field = *v;
    } catch (...) {
        // an unreadable settings file leaves the default column
    }
}

// --- statements -------------------------------------------------------------------------

bool fill_placeholders(const std::string& tmpl, const std::vector<std::string>& params, std::string& out)
{
    // A single pass over the template: parameters go in as they are and are not scanned again, so
    // braces inside one survive. "{1}-{0}" with x and y gives "y-x", and "{{}}" gives "{}".
    out.clear();
    int next_auto = 0;
    // The first placeholder fixes the style; mixing "{}" with "{0}" in one template throws,
    // whichever comes first.
    enum { none, automatic, manual } numbering = none;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        char c = tmpl[i];
        if (c == '{') {
            if (i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
                out += '{';
                ++i;
                continue;
            }
            size_t close = tmpl.find('}', i + 1);
            if (close == std::string::npos) throw Error("Single '{' encountered in format string");
            std::string field = tmpl.substr(i + 1, close - i - 1);
            size_t index;
            if (field.empty()) {
                if (numbering == manual)
                    throw Error("cannot switch from manual field specification to automatic field numbering");
                numbering = automatic;
                index = static_cast<size_t>(next_auto++);
            } else if (field.find_first_not_of("0123456789") == std::string::npos) {
                if (numbering == automatic)
                    throw Error("cannot switch from automatic field numbering to manual field specification");
                numbering = manual;
                // Nine digits, at most 999999999, fit every unsigned long, so stoul cannot
                // overflow; a longer number counts as a missing parameter.
                if (field.size() > 9) return false;
                index = std::stoul(field);
            } else {
                throw Error(format("模板占位符无效：{{}}", field));
            }
            if (index >= params.size()) return false;  // not enough parameters: nothing further is read
            out += params[index];
            // Moves to the closing brace, which the loop's increment then steps over.
            i = close;
        } else if (c == '}') {
            if (i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
                out += '}';
                ++i;
                continue;
            }
            throw Error("Single '}' encountered in format string");
        } else {
            out += c;
        }
    }
    return true;
}

namespace {

// Removes semicolons at both ends and keeps those inside: "SELECT 1;;" becomes "SELECT 1". A text
// of semicolons alone becomes empty, which makes run skip the condition.
std::string strip_statement(std::string text)
{
    text = trim(text);
    size_t b = text.find_first_not_of(';');
    if (b == std::string::npos) return {};
    size_t e = text.find_last_not_of(';');
    return text.substr(b, e - b + 1);
}

}  // namespace

std::string FilterDB::make_sql_content(const ConditionDB& row) const
{
    std::string tmpl;
    try {
        // Read afresh for every condition, so an edited template takes effect at its next use.
        std::string bytes = read_file(path_text(app_path(db_template_dir) / fs_path(row.sql_file)));
        tmpl = decode_text(bytes, "GB2312", true);
    } catch (const std::exception& e) {
        TLOG_ERROR(format("读取sql文件失败:{}", row.sql_file));
        TLOG_DEBUG(make_exception_str(e));
        return {};
    }
    tmpl = strip_statement(tmpl);
    std::vector<std::string> params;
    // Blank parameters are dropped and later ones move up: with param1 "a", param2 blank and
    // param3 "b", {1} stands for "b".
    for (const std::string* p : {&row.param1, &row.param2, &row.param3, &row.param4})
        if (!p->empty()) params.push_back(*p);
    std::string sql;
    // False means too few parameters; surplus ones pass unnoticed. A malformed placeholder throws
    // instead, and that Error leaves run.
    if (!fill_placeholders(tmpl, params, sql)) {
        TLOG_ERROR("数据库模板和参数数量不匹配");
        TLOG_DEBUG(make_exception_str(Error("Replacement index out of range for positional args tuple")));
        // Replaces the partly filled text that fill_placeholders left in sql.
        sql = tmpl;
    }
    TLOG_DEBUG(sql);
    return sql;
}

// --- results ----------------------------------------------------------------------------

namespace {

std::string with_csv_extension(const std::string& path)
{
    return path.find('.') == std::string::npos ? path + ".csv" : path;
}

bool is_access_failure(const std::exception& e)
{
    // Only a filesystem_error carries a code to compare; other exceptions are reported with their
    // full text.
    auto* fe = dynamic_cast<const fs::filesystem_error*>(&e);
    return fe && (fe->code() == std::errc::permission_denied || fe->code() == std::errc::operation_not_permitted ||
                  fe->code() == std::errc::device_or_resource_busy || fe->code() == std::errc::text_file_busy);
}

void report_write_failure(const std::string& path, const std::exception& e)
{
    if (is_access_failure(e)) {
        TLOG_ERROR(format("保存结果文件失败,请确认文件未被占用且有访问权限:{}", path));
        TLOG_DEBUG(make_exception_str(e));
    } else {
        TLOG_ERROR("保存文件[" + path + "]异常：" + make_exception_str(e));
    }
}

// A database failure while rows are read belongs to the call, not to the file.
struct RowSourceFailure {
    // Keeps the original exception with its type. The struct is not a std::exception, so handlers
    // for file errors cannot catch it by mistake; save_result unwraps it.
    std::exception_ptr failure;
};

}  // namespace

void save_one_file(const std::string& path_in, const std::vector<std::string>& columns,
                   const std::function<bool(DBRow&)>& next_row)
{
    // From here on a null writer means the file has failed and been reported, so each file logs at
    // most one failure.
    const std::string path = with_csv_extension(path_in);
    TLOG_INFO("保存结果到文件 " + path + ".");
    std::unique_ptr<CsvFileWriter> writer;
    try {
        writer = std::make_unique<CsvFileWriter>(path);
        writer->write_row(columns);
    } catch (const std::exception& e) {
        report_write_failure(path, e);
        writer.reset();
    }
    DBRow row;
    for (;;) {
        bool more;
        try {
            more = next_row(row);
        } catch (...) {
            throw RowSourceFailure{std::current_exception()};
        }
        if (!more) break;
        if (!writer) continue;  // the file is lost; the rows are still read to the end
        try {
            writer->write_row(row);
        } catch (const std::exception& e) {
            report_write_failure(path, e);
            writer.reset();
        }
    }
    if (!writer) return;
    try {
        // Reached only after next_row has reported the end; if reading rows throws, the writer is
        // destroyed without a commit.
        writer->commit();
    } catch (const std::exception& e) {
        report_write_failure(path, e);
    }
}

void FilterDB::save_result(DBCursor& cursor, const ConditionDB& row) const
{
    const std::vector<std::string>& columns = cursor.columns();
    const std::string base = path_text(app_path(row.output_path) / fs_path(row.output_file));
    auto next = [&cursor](DBRow& r) { return cursor.next(r); };
    try {
        if (!split_by_date) {
            save_one_file(base, columns, next);
            return;
        }
        // columns.size() stands for "not found". The loop does not stop at a match, so the last of
        // several columns with the same name is used.
        size_t split = columns.size();
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i] == split_field) split = i;
        if (split == columns.size()) {
            TLOG_ERROR(format("结果集中不存在分隔字段：{}", split_field));
            return;
        }
        // one file per value, in the order the values first occur; rows stream to their file
        // the name less its extension (folders in it kept), and the extension
        std::string stem = row.output_file, ext;
        // The dot must follow the last separator and must not begin the name: "a.b/report" has no
        // extension, nor has ".report". "out/fund.csv" splits into "out/fund" and ".csv", so the
        // value A01 goes to "out/fund_A01.csv".
        size_t dot = stem.rfind('.');
        size_t sep = stem.find_last_of("/\\");
        if (dot != std::string::npos && dot > 0 && (sep == std::string::npos || dot > sep + 1)) {
            ext = stem.substr(dot);
            stem.erase(dot);
        }
        struct Output {
            std::string path;
            std::unique_ptr<CsvFileWriter> writer;  // none once writing to it failed
        };
        std::vector<Output> outputs;
        // Maps a value to its index in outputs; an index stays valid when the vector grows, where
        // a pointer would not.
        std::map<std::string, size_t> by_value;
        // The 65th distinct value switches the 64 earlier writers once; each later writer is
        // switched as it is created. This bounds the files held open however many values occur.
        constexpr size_t max_open = 64;
        DBRow r;
        while (cursor.next(r)) {
            // NULL rows share a file with rows whose text is "None".
            std::string value = r[split] ? *r[split] : std::string("None");
            auto it = by_value.find(value);
            if (it == by_value.end()) {
                Output out;
                out.path = with_csv_extension(path_text(app_path(row.output_path) / fs_path(stem + "_" + value + ext)));
                TLOG_INFO("保存结果到文件 " + out.path + ".");
                // past a number of files, each is open only while a block is written to it
                if (outputs.size() == max_open)
                    for (auto& o : outputs)
                        if (o.writer) {
                            try {
                                o.writer->set_keep_open(false);
                            } catch (const std::exception& e) {
                                report_write_failure(o.path, e);
                                o.writer.reset();
                            }
                        }
                try {
                    out.writer = std::make_unique<CsvFileWriter>(out.path);
                    if (outputs.size() >= max_open) out.writer->set_keep_open(false);
                    out.writer->write_row(columns);
                } catch (const std::exception& e) {
                    report_write_failure(out.path, e);
                    out.writer.reset();
                }
                // Entered even when the file could not be created, so later rows of this value are
                // skipped instead of trying and reporting again.
                it = by_value.emplace(value, outputs.size()).first;
                outputs.push_back(std::move(out));
            }
            // Taken after the push_back above, which may move the elements.
            Output& out = outputs[it->second];
            if (!out.writer) continue;
            try {
                out.writer->write_row(r);
            } catch (const std::exception& e) {
                report_write_failure(out.path, e);
                out.writer.reset();
            }
        }
        // Files are committed only once the cursor is exhausted; a database failure part-way skips
        // this loop, leaving all of them uncommitted. One failed commit does not stop the others.
        for (auto& out : outputs) {
            if (!out.writer) continue;
            try {
                out.writer->commit();
            } catch (const std::exception& e) {
                report_write_failure(out.path, e);
            }
        }
    } catch (const RowSourceFailure& f) {
        // Hands the caller the database's own exception, as the split branch does by letting
        // cursor.next throw directly.
        std::rethrow_exception(f.failure);
    }
}

// --- the run ----------------------------------------------------------------------------

void FilterDB::run(const RunArgs&)
{
    TLOG_INFO(format("DB任务开始: {}", name));
    auto db = std::dynamic_pointer_cast<DBClient>(client);
    // A missing or foreign client is an Error, whereas a failed connect ends the run quietly, its
    // reason left to the client to log.
    if (!db) throw Error(format("DB任务[{}]没有数据库连接设置", name));
    if (!db->connect()) return;
    // Closes the session when a statement or its reading throws. It is declared after db, so it is
    // destroyed first, while the client still exists.
    struct Closer {
        DBClient& c;
        ~Closer() { c.close(); }
    } closer{*db};
    for (const auto& cond : filter_conditions) {
        auto row = std::dynamic_pointer_cast<ConditionDB>(cond);
        if (!row) continue;
        std::string sql = make_sql_content(*row);
        if (sql.empty()) continue;
        // A failure here leaves the remaining conditions unrun. The cursor lives for one pass of
        // the loop, so it is gone before the next statement executes.
        std::unique_ptr<DBCursor> cursor = db->connection->execute(sql);
        save_result(*cursor, *row);
    }
    // Ends the session before the closing log line; Closer then calls close again, which only
    // resets an already empty pointer.
    db->close();
    TLOG_INFO(format("DB任务结束: {}", name));
}

}  // namespace tavrin
