/*
 * Runs a UFX task: it queries deals and holdings for the configured conditions and writes one CSV
 * file per condition and kind of data. FilterUFX::run first secures the output folder, the message
 * format, the connection and the login, in that order, then hands over to run_by_asset or
 * run_by_account. The first takes its query arguments straight from the conditions; the second
 * finds them in an imported table matched by account key. Both collect the rows of several calls
 * and pass them to write_rows only if no call failed, otherwise to keep_older. The client, with
 * its connection and session, is kept for later runs.
 */
#include "collectors/ufx/filter_ufx.h"

#include <filesystem>
#include <unordered_map>

#include "util/codec.h"
#include "util/csv_reader.h"
#include "util/csv_writer.h"
#include "util/exception.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

using TableLine = std::map<std::string, std::string>;

// The deal and holding interfaces of the three channels: stock, futures, option.
const std::vector<std::string> deal_interfaces = {"func_am_stock_realdeal_qry", "func_am_futures_realdeal_qry",
                                                  "func_am_option_realdeal_qry"};
// Same channel order as deal_interfaces, because the channel maps below pick their entries by
// index.
const std::vector<std::string> hold_interfaces = {"func_am_unitstk_qry", "func_am_uft_unitstk_qry",
                                                  "func_am_option_uft_unitstk_qry"};
// Maps a channel number, as found in the broker_type column, to its interface. The strings are
// copied when the program starts, in order of definition, so the maps have to stay below the two
// vectors.
const std::map<std::string, std::string> deal_channels = {
    {"1", deal_interfaces[0]}, {"2", deal_interfaces[1]}, {"3", deal_interfaces[2]}};
const std::map<std::string, std::string> hold_channels = {
    {"1", hold_interfaces[0]}, {"2", hold_interfaces[1]}, {"3", hold_interfaces[2]}};

// A table line with this broker_name goes to the option channel "3" whatever its broker_type says.
constexpr const char* option_simulation_broker = "个股期权模拟经纪商";

// A missing column reads as an empty text, so callers test both cases with empty(). The static
// string keeps the returned reference valid when there is no cell to refer to.
const std::string& cell(const TableLine& line, const std::string& column)
{
    static const std::string none;
    auto it = line.find(column);
    return it == line.end() ? none : it->second;
}

}  // namespace

// --- records ----------------------------------------------------------------------------

const FieldTable& ConditionUFXAsset::field_table()
{
    static const FieldTable t = Fields<ConditionUFXAsset>()
                                    .text("fund_no", &ConditionUFXAsset::fund_no)
                                    .text("fund_name", &ConditionUFXAsset::fund_name)
                                    .text("asset_code", &ConditionUFXAsset::asset_code)
                                    .text("asset_name", &ConditionUFXAsset::asset_name)
                                    .text("capital_account_no", &ConditionUFXAsset::capital_account_no)
                                    .text("capital_account_name", &ConditionUFXAsset::capital_account_name)
                                    .text("capital_account_id", &ConditionUFXAsset::capital_account_id)
                                    .text("output_file", &ConditionUFXAsset::output_file);
    return t;
}

// Two conditions are equal when fund and asset unit match; names and output file do not count, and
// a condition of another type is never equal.
bool ConditionUFXAsset::equals(const Condition& other) const
{
    auto* o = dynamic_cast<const ConditionUFXAsset*>(&other);
    return o && fund_no == o->fund_no && asset_code == o->asset_code;
}

const FieldTable& ConditionUFXAccount::field_table()
{
    static const FieldTable t = Fields<ConditionUFXAccount>()
                                    .text("capital_account_no", &ConditionUFXAccount::capital_account_no)
                                    .text("capital_account_name", &ConditionUFXAccount::capital_account_name)
                                    .text("capital_account_id", &ConditionUFXAccount::capital_account_id)
                                    .text("output_file", &ConditionUFXAccount::output_file);
    return t;
}

// Compares the same two fields that key() joins, so name and output file play no part here either.
bool ConditionUFXAccount::equals(const Condition& other) const
{
    auto* o = dynamic_cast<const ConditionUFXAccount*>(&other);
    return o && capital_account_no == o->capital_account_no && capital_account_id == o->capital_account_id;
}

// run_by_account builds its table keys with the same pattern, for example 1001_7 for number 1001
// and id 7. A change here has to be made there too, or no line matches its account.
std::string ConditionUFXAccount::key() const { return format("{}_{}", capital_account_no, capital_account_id); }

const FieldTable& FilterUFX::field_table()
{
    // The casts turn pointers to members of the base class Filter into pointers to members of
    // FilterUFX, the type this table is built for.
    static const FieldTable t =
        Fields<FilterUFX>()
            .text("name", &Filter::name)
            .record("client", static_cast<RecordPtr FilterUFX::*>(&Filter::client))
            .records("filter_conditions",
                     static_cast<std::vector<ConditionPtr> FilterUFX::*>(&Filter::filter_conditions))
            .text("import_condition_file", &Filter::import_condition_file)
            .boolean("real_deal", &FilterUFX::real_deal)
            .boolean("his_deal", &FilterUFX::his_deal)
            .boolean("hold", &FilterUFX::hold)
            .integer("asset_account", &FilterUFX::asset_account)
            .text("output_path", &FilterUFX::output_path)
            .integer("start_day", &FilterUFX::start_day)
            .text("prefix", &FilterUFX::prefix)
            .text("suffix", &FilterUFX::suffix);
    return t;
}

// --- output -----------------------------------------------------------------------------

std::vector<std::string> ufx_columns(const std::vector<UFXRow>& rows)
{
    // Columns come in order of first appearance: rows with a, b and then a, c give a, b, c. Rows
    // from different interfaces can thus share one file although their fields differ.
    std::vector<std::string> columns;
    std::unordered_map<std::string, size_t> seen;
    for (const auto& row : rows)
        for (const auto& cell : row)
            if (seen.emplace(cell.first, columns.size()).second) columns.push_back(cell.first);
    return columns;
}

// With prefix P_, target A1, suffix _S and folder X the result is X/P_A1_S-X.csv below
// output_path. The folder is created on the way, and a failure to do so throws, which write_rows
// catches.
std::string FilterUFX::output_file_path(const std::string& folder, const std::string& target) const
{
    const fs::path dir = fs_path(output_path) / fs_path(folder);
    fs::create_directories(dir);
    return path_text(dir / fs_path(format("{}{}{}-{}.csv", prefix, target, suffix, folder)));
}

// Expects the rows of a complete query, because an empty list is taken as the answer "no data" and
// deletes the file of an earlier run. Errors are logged and not passed on, so the remaining
// conditions still get their turn.
void FilterUFX::write_rows(const std::string& folder, const std::string& target, const std::vector<UFXRow>& rows) const
{
    std::string path;
    try {
        path = output_file_path(folder, target);
        if (rows.empty()) {
            std::error_code ec;
            // remove returns false without setting ec when there was no old file, so that case
            // logs nothing.
            if (fs::remove(fs_path(path), ec)) TLOG_INFO(format("没有数据，删除旧文件：{}", path));
            if (ec) TLOG_ERROR(format("删除旧文件失败：{}，{}", path, ec.message()));
            return;
        }
        const auto columns = ufx_columns(rows);
        std::unordered_map<std::string, size_t> index;
        for (size_t i = 0; i < columns.size(); ++i) index.emplace(columns[i], i);
        CsvFileWriter out(path, system_charset());
        out.write_row(columns);
        std::vector<std::string> cells;
        for (const auto& row : rows) {
            // Emptied for each row, so a column the row lacks stays blank instead of repeating the
            // value of the row before.
            cells.assign(columns.size(), std::string());
            // at() finds every title, because columns was gathered from these same rows.
            for (const auto& [title, value] : row) cells[index.at(title)] = value;
            out.write_row(cells);
        }
        // Reached only after the last row has been written; an exception on the way skips it.
        out.commit();
        TLOG_INFO(format("写入文件：{}，{}行", path, rows.size()));
    } catch (const std::exception& e) {
        // The name is put together from its parts because path is still empty if output_file_path
        // threw.
        TLOG_ERROR(format("写入文件失败：{}{}{}-{}.csv", prefix, target, suffix, folder));
        TLOG_DEBUG(make_exception_str(e));
    }
}

void FilterUFX::keep_older(const std::string& folder, const std::string& target) const
{
    // a failed query is no answer: the file of an earlier run is neither replaced nor deleted
    TLOG_ERROR(format("查询未全部成功，不写入也不删除：{}{}{}-{}.csv", prefix, target, suffix, folder));
}

// --- the run ----------------------------------------------------------------------------

UFXClient& FilterUFX::ufx_client() const { return static_cast<UFXClient&>(*client); }

void FilterUFX::run(const RunArgs&)
{
    TLOG_INFO(format("UFX任务开始：{}", name));
    std::error_code ec;
    // The overload with ec reports a path that cannot be examined as "not a directory" instead of
    // throwing.
    if (output_path.empty() || !fs::is_directory(fs_path(output_path), ec)) {
        TLOG_ERROR(format("输出路径不存在：{}", output_path));
        return;
    }
    // Has to come before the first use of ufx_client(), which casts without checking: a missing
    // client or one of another type is replaced here.
    if (!std::dynamic_pointer_cast<UFXClient>(client)) {
        client = std::make_shared<UFXClient>();
    } else if (!ufx_client().has_msg_format()) {
        // the file may have been put right since the last run
        ufx_client().load_msg_format();
    }
    UFXClient& c = ufx_client();
    if (!c.has_msg_format()) {
        TLOG_ERROR("消息配置错误，UFX任务结束：" + name);
        return;
    }
    // A connection or user token left from an earlier run is used again, so connect and login run
    // only when theirs is missing. The connection comes first because the login is made over it.
    if (c.connected()) {
        TLOG_INFO("使用现存的连接！");
    } else if (!c.connect()) {
        return;
    }
    if (!c.user_token.empty()) {
        TLOG_INFO("使用现存的session!");
    } else if (!c.login()) {
        TLOG_ERROR("登陆失败！");
        return;
    }
    c.heartbeat();
    if (asset_account == UFXByAsset) {
        run_by_asset();
    } else if (asset_account == UFXByAccount) {
        run_by_account();
    } else {
        TLOG_ERROR("请选择按账户实施或者按资产单元实施");
    }
    c.heartbeat();
    TLOG_INFO(format("UFX任务结束：{}", name));
}

// Each condition stands for one asset unit and gives up to two files, one for deals and one for
// holdings.
void FilterUFX::run_by_asset()
{
    TLOG_INFO("按资产单元实施");
    UFXClient& c = ufx_client();
    for (const auto& condition : filter_conditions) {
        auto* row = dynamic_cast<const ConditionUFXAsset*>(condition.get());
        // Skips conditions of the account kind, which may stand in the same list.
        if (!row) continue;
        if (row->asset_code.empty() || row->fund_no.empty() || row->output_file.empty()) {
            TLOG_DEBUG(format("需要配置：{}", "asset_code,fund_no,output_file"));
            continue;
        }
        TLOG_INFO(format("处理资产单元[{}]", row->asset_name));
        // The service's names differ from the fields here: fund_no is sent as account_code and
        // asset_code as asset_no.
        const UFXArgs args = {{"account_code", row->fund_no}, {"asset_no", row->asset_code}};
        // Asks the interfaces one after another and merges their rows into one file for the
        // folder.
        auto query = [&](const char* folder, const std::vector<std::string>& interfaces) {
            TLOG_INFO(format("处理资产单元[{}]{}", row->asset_name, folder));
            std::vector<UFXRow> rows;
            bool complete = true;
            for (const auto& interface : interfaces) {
                auto part = c.call(interface, args);
                // Read right after each call and accumulated, so one failure marks the whole file
                // as incomplete even if later calls succeed.
                complete = complete && !c.last_call_failed;
                rows.insert(rows.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
            }
            if (complete) write_rows(folder, row->output_file, rows);
            else keep_older(folder, row->output_file);
        };
        if (real_deal) query(ufx_deal_folder, deal_interfaces);
        if (hold) query(ufx_hold_folder, hold_interfaces);
    }
}

// The conditions only name the accounts and their files; fund, asset unit and broker come from the
// imported table, where one account can have several lines. Their rows end up in the same file.
void FilterUFX::run_by_account()
{
    std::map<std::string, ConditionUFXAccountPtr> accounts;
    for (const auto& condition : filter_conditions) {
        auto row = std::dynamic_pointer_cast<ConditionUFXAccount>(condition);
        // Two conditions with the same key leave one entry, the later one.
        if (row && !row->output_file.empty()) accounts[row->key()] = row;
    }
    TLOG_INFO("按账户实施");

    std::map<std::string, std::vector<TableLine>> groups;
    try {
        if (!import_condition_file.empty()) {
            const auto table = read_csv_file(app_file(import_condition_file), system_charset());
            if (!table.empty()) {
                std::vector<std::string> header;
                // Only the titles are trimmed; the cells below keep their spaces, which matters
                // for the key comparison.
                for (const auto& title : table.front()) header.push_back(trim(title));
                for (size_t r = 1; r < table.size(); ++r) {
                    TableLine line;
                    // A row shorter than the header simply lacks its last columns, and cells
                    // beyond the header are ignored. If a title occurs twice, emplace keeps the
                    // first cell.
                    for (size_t i = 0; i < header.size() && i < table[r].size(); ++i)
                        line.emplace(header[i], table[r][i]);
                    auto no = line.find("capital_account_no");
                    auto id = line.find("capital_account_id");
                    if (no == line.end() || id == line.end()) continue;
                    // Copied into its own string before the line is moved into its group, because
                    // no and id point into that line.
                    const std::string key = format("{}_{}", no->second, id->second);
                    if (accounts.count(key)) groups[key].push_back(std::move(line));
                }
            }
        }
    } catch (const std::exception& e) {
        TLOG_ERROR(format("读取数据中间表失败：{}", make_exception_str(e)));
    }
    // Also reached when no import file is set or it could not be read, since groups is then empty
    // as well.
    if (groups.empty()) {
        TLOG_ERROR("任务明细未和数据中间表匹配！");
        return;
    }
    for (const auto& [key, lines] : groups) {
        // at() cannot fail: a group is opened only for a key found in accounts.
        const ConditionUFXAccount& account = *accounts.at(key);
        if (real_deal) write_account_file(ufx_deal_folder, account, lines, deal_channels);
        if (hold) write_account_file(ufx_hold_folder, account, lines, hold_channels);
    }
}

// channels decides the kind of data: the caller passes deal_channels or hold_channels along with
// the matching folder, and the steps are otherwise the same.
void FilterUFX::write_account_file(const std::string& folder, const ConditionUFXAccount& account,
                                   const std::vector<TableLine>& lines,
                                   const std::map<std::string, std::string>& channels)
{
    std::vector<UFXRow> rows;
    bool complete = true;
    for (const auto& line : lines) {
        const std::string& broker_type = cell(line, "broker_type");
        if (broker_type.empty()) {
            TLOG_ERROR(format("{}未配置[broker_type]", account.capital_account_name));
            continue;
        }
        // The broker name is tested first, so a line with broker_type "1" and the option
        // simulation broker uses the interface of channel "3".
        const std::string channel = cell(line, "broker_name") == option_simulation_broker ? "3" : broker_type;
        const std::string& fund_no = cell(line, "fund_no");
        const std::string& asset_code = cell(line, "asset_code");
        if (fund_no.empty()) {
            TLOG_ERROR(format("{}未配置[fund_no]", account.capital_account_name));
            continue;
        }
        if (asset_code.empty()) {
            TLOG_ERROR(format("{}未配置[asset_code]", account.capital_account_name));
            continue;
        }
        // broker_type is free text from the table, so an unknown value is logged and its line
        // skipped instead of being looked up with at().
        auto interface = channels.find(channel);
        if (interface == channels.end()) {
            TLOG_ERROR("未识别的通道类型:" + channel);
            continue;
        }
        TLOG_INFO(
            format("处理{}: 账户 [{}] 资产单元 [{}]", folder, account.capital_account_name, cell(line, "asset_name")));
        auto part = ufx_client().call(interface->second, {{"account_code", fund_no}, {"asset_no", asset_code}});
        // A single failed call keeps the whole account file as it was, because a file with only
        // some of the asset units would look complete.
        complete = complete && !ufx_client().last_call_failed;
        rows.insert(rows.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    if (complete) write_rows(folder, account.output_file, rows);
    else keep_older(folder, account.output_file);
}

}  // namespace tavrin
