// The UFX collector against the stand-in platform on loopback:
//   - 10,000 heartbeat round trips (round trips per second);
//   - unpacking one answer of 100,000 rows of 20 columns (rows per second, peak memory);
//   - an account-mode run over a 2,000-line asset-unit table whose three channels answer
//     50 rows each (time, peak memory).
// Usage: bench_ufx   (starts and stops its own stand-in on a free loopback port)
#include <QProcess>

#include <log4cplus/logger.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_util.h"
#include "collectors/ufx/filter_ufx.h"
#include "collectors/ufx/ufx_kind.h"
#include "model/crypt.h"
#include "util/codec.h"
#include "util/constants.h"
#include "util/fs.h"

using namespace tavrin;
using nlohmann::json;
using tavrin::bench::peak_rss_kb;
using tavrin::bench::seconds_since;
namespace fs = std::filesystem;

namespace {

// On Linux, writing 5 to clear_refs sets the process's peak resident memory back to its current
// size, so that a later peak_rss_kb() tells the peak since this call. The temporary stream is
// flushed and closed at the end of the statement, which makes the reset take effect here.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Cells are matched to fields by position only: each row must be an array with its values in the
// order of the fields.
json dataset(const std::vector<std::pair<std::string, std::string>>& fields, json rows)
{
    json f = json::array();
    for (const auto& [name, type] : fields) f.push_back({{"name", name}, {"type", type}, {"width", 0}, {"scale", 0}});
    return {{"fields", f}, {"rows", std::move(rows)}};
}

// Wraps the rows as a successful answer: a status dataset with the single row 0 and an empty
// message comes first, the data second. The heartbeat answer in main relies on this order.
json answer(const std::vector<std::pair<std::string, std::string>>& fields, json rows)
{
    json sets = json::array({dataset({{"ErrorCode", "Int"}, {"ErrorMsg", "Str"}}, json::array({json::array({0, ""})})),
                             dataset(fields, std::move(rows))});
    return {{"error_no", 0}, {"error_info", ""}, {"content", {{"datasets", sets}}}};
}

// 20 columns: the deal format's 14 fields and 6 more of its kind
const std::vector<std::pair<std::string, std::string>> wide_fields = {
    {"business_date", "Int"},     {"deal_no", "Str"},        {"account_code", "Str"},  {"asset_no", "Str"},
    {"combi_no", "Str"},          {"market_no", "Str"},      {"stock_code", "Str"},    {"stock_name", "Str"},
    {"entrust_direction", "Str"}, {"deal_amount", "Double"}, {"deal_price", "Double"}, {"deal_balance", "Double"},
    {"deal_fee", "Double"},       {"deal_time", "Int"},      {"extra_1", "Str"},       {"extra_2", "Str"},
    {"extra_3", "Str"},           {"extra_4", "Int"},        {"extra_5", "Double"},    {"extra_6", "Str"}};

// The values follow the order of wide_fields, so a change to one needs the same change in the
// other. Some cells vary with i: row 1234 has direction "2", amount 1334.0 and time 93234.
json wide_rows(int count)
{
    json rows = json::array();
    for (int i = 0; i < count; ++i)
        rows.push_back(json::array({20261216,
                                    "D" + std::to_string(i),
                                    "F1",
                                    "A1",
                                    "C1",
                                    "1",
                                    "600000",
                                    "浦发银行",
                                    i % 2 ? "1" : "2",
                                    100.0 + i,
                                    10.25,
                                    1025.0 + i,
                                    0.5,
                                    93000 + i % 1000,
                                    "x1",
                                    "x2",
                                    "x3",
                                    i,
                                    1.5,
                                    "备注"}));
    return rows;
}

// The ordered JSON type keeps the columns in the order of wide_fields; plain nlohmann::json would
// sort them by name.
nlohmann::ordered_json wide_out_format()
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [name, type] : wide_fields) out[name] = {{"type", type}, {"description", name + "_title"}};
    return out;
}

}  // namespace

int main()
{
    // Logging is off so that writing log lines doesn't count in the timings.
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    // The process id keeps the folders of runs going on at the same time apart.
    const fs::path work = fs::temp_directory_path() / ("bench_ufx_" + std::to_string(getpid()));
    fs::create_directories(work / "config/ufx");
    set_app_root(work);
    const std::string shipped = std::string(TAVRIN_SOURCE_DIR) + "/config/ufx/";
    for (const char* name : {"ufx_msg_format.json", "ufx_data_dict.json"})
        fs::copy_file(shipped + name, work / "config/ufx" / name, fs::copy_options::overwrite_existing);

    // the stand-in's answers: login, heartbeat, and 50 deal rows on each channel
    json answers = json::object();
    answers["10001"] = answer({{"user_token", "Str"}}, json::array({json::array({"T"})}));
    answers["10000"] = answer({}, json::array());
    // answer() always adds a data dataset, here one with no fields; erasing index 1 leaves the
    // status dataset alone.
    answers["10000"]["content"]["datasets"].erase(1);
    for (const char* function : {"33001", "33002", "33003"}) answers[function] = answer(wide_fields, wide_rows(50));
    std::ofstream(work / "answers.json") << answers.dump();
    QProcess standin;
    standin.start(QString::fromStdString(std::string(TAVRIN_BIN_DIR) + "/ufx-standin"),
                  {"127.0.0.1", "0", QString::fromStdString(path_text(work / "answers.json"))});
    if (!standin.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }
    const std::string line = standin.readLine().trimmed().toStdString();
    std::ofstream(work / "config/ufx/t2sdk.ini")
        << "[connection]\nhost = 127.0.0.1\nport = " << line.substr(line.rfind(':') + 1) << "\n";

    auto client = std::make_shared<UFXClient>();
    client->operator_no = "op01";
    client->password = Crypt::encrypt("bench");
    client->limit_period = 0;
    // The login is tried only once the connection stands, and both are done before any timing
    // starts.
    if (!client->connect() || !client->login()) {
        std::fprintf(stderr, "no connection to the stand-in\n");
        return 1;
    }

    // heartbeats
    {
        const int count = 10000;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) client->heartbeat();
        const double s = seconds_since(t0);
        std::printf("heartbeat round trips: %d in %.2f s, %.0f per second\n", count, s, count / s);
    }

    // account mode: 2,000 table lines, 20 accounts, the channels in turn
    {
        std::string table =
            "capital_account_no,capital_account_id,broker_type,broker_name,fund_no,asset_code,asset_name\n";
        for (int i = 0; i < 2000; ++i)
            table += "ACC" + std::to_string(i % 20) + ",1," + std::to_string(i % 3 + 1) + ",某券商,F" +
                     std::to_string(i) + ",A" + std::to_string(i) + ",单元" + std::to_string(i) + "\n";
        // The text is converted to the system charset first and written in binary mode, so that
        // the stream doesn't alter the encoded bytes.
        std::ofstream(work / "table.csv", std::ios::binary) << encode_text(table, system_charset(), true);
        fs::create_directories(work / "out");
        FilterUFX filter;
        filter.name = "bench";
        filter.asset_account = UFXByAccount;
        filter.real_deal = true;
        filter.output_path = path_text(work / "out");
        filter.import_condition_file = path_text(work / "table.csv");
        // The client that is already logged in is reused, which keeps connecting and logging in
        // out of the measured time.
        filter.client = client;
        // ACC0 to ACC19 are exactly the accounts of the table, so no line is left without a
        // condition row. Each account names its own output file.
        for (int a = 0; a < 20; ++a) {
            auto row = std::make_shared<ConditionUFXAccount>();
            row->capital_account_no = "ACC" + std::to_string(a);
            row->capital_account_id = "1";
            row->output_file = "acc" + std::to_string(a);
            filter.filter_conditions.push_back(row);
        }
        // The baseline is read right after the reset, so it is about the memory in use now, and
        // the growth above it comes from the run.
        reset_peak_rss();
        const long long before = peak_rss_kb();
        auto t0 = std::chrono::steady_clock::now();
        filter.run({});
        const double s = seconds_since(t0);
        // Rows are counted from the written files, as lines less one header per file; this holds
        // as long as no cell contains a line break.
        long long rows = 0;
        for (const auto& entry : fs::directory_iterator(work / "out" / ufx_deal_folder)) {
            std::ifstream in(entry.path());
            for (std::string l; std::getline(in, l);) ++rows;
            rows -= 1;  // the header
        }
        std::printf(
            "account mode: 2000 table lines, %lld rows written in %.2f s (%.0f calls per second); "
            "peak memory %.1f MB (%.1f MB before)\n",
            rows, s, 2000 / s, peak_rss_kb() / 1024.0, before / 1024.0);
    }

    // unpacking one answer of 100,000 rows of 20 columns
    {
        // The answer text is made before the reset, and the JSON tree it came from is freed at the
        // end of this statement. The baseline therefore includes the text but the timing doesn't
        // include building it.
        const std::string content = answer(wide_fields, wide_rows(100000)).at("content").dump();
        const auto out_format = wide_out_format();
        UFXApi api{std::string(ufx_conf_file)};
        reset_peak_rss();
        const long long before = peak_rss_kb();
        auto t0 = std::chrono::steady_clock::now();
        std::vector<UFXRow> rows;
        api.unpack_answer(content, out_format, rows);
        const double s = seconds_since(t0);
        // The column count is taken from the first row, hence the check for an empty result before
        // rows[0] is read.
        std::printf(
            "unpacking: %zu rows of %zu columns in %.2f s, %.0f rows per second; peak memory %.1f MB "
            "(%.1f MB before, answer text %.1f MB)\n",
            rows.size(), rows.empty() ? 0 : rows[0].size(), s, rows.size() / s, peak_rss_kb() / 1024.0, before / 1024.0,
            content.size() / 1048576.0);
    }

    client->close();
    standin.kill();
    standin.waitForFinished(5000);
    fs::remove_all(work);
    return 0;
}
