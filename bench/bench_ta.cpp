// A TA task against the stand-in custodian over HTTPS on loopback: 600,000 records over 50
// funds (two interfaces of 300,000 records, pages of 500): time, the time spent writing CSV
// files and workbooks, and the growth of peak memory over the run; then, in turns with it
// against the same service, what a user would script instead (ta_reference.py, Python with
// requests.Session and openpyxl), whose CSV files must be the same bytes and whose workbooks
// must hold the same sheets and cells.
// Usage: bench_ta [TURNS]
#include <QDate>

#include <log4cplus/logger.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench_util.h"
#include "bench_workbook.h"
#include "collectors/ta/filter_ta.h"
#include "collectors/ta/ta_kind.h"
#include "collectors/ta/ta_standin.h"
#include "model/crypt.h"
#include "util/fs.h"

using namespace tavrin;
using tavrin::bench::peak_rss_kb;
using tavrin::bench::seconds_since;
namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    // Zero, a negative number or text that is not a number all end up as one turn.
    const int turns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    // The process id in the name keeps two benchmarks running at once out of each other's files.
    const fs::path work = fs::temp_directory_path() / ("bench_ta_" + std::to_string(getpid()));
    fs::create_directories(work / "config/TA");
    fs::create_directories(work / "out");
    set_app_root(work);
    fs::copy_file(std::string(TAVRIN_SOURCE_DIR) + "/config/TA/ta_api_zxtg.json", work / "config/TA/ta_api_zxtg.json");
    std::ofstream(work / "config/SYS.INI") << "[SYS]\nCA_FILE = " << test::test_certificates().ca() << "\n";

    test::TaStandIn service;
    auto& balance = service.records["/v1/ta/share/balance"];
    auto& confirm = service.records["/v1/ta/confirm"];
    // The 50 fund codes run from F1000 to F1049, so each fund gets 6,000 records in each
    // interface.
    for (int i = 0; i < 300000; ++i) {
        const std::string fund = "F" + std::to_string(1000 + i % 50);
        // Each raw literal ends at a parenthesis followed by a quote, so a JSON string opens in
        // one literal and closes in the next. The values are inserted unescaped, which works
        // because none holds a quote or a backslash.
        balance.push_back(R"({"fundCode":")" + fund + R"(","fundName":"某某基金","custNo":"C)" + std::to_string(i) +
                          R"(","custName":"客户)" + std::to_string(i) +
                          R"(","shares":10000.25,"frozenShares":0,"bizDate":"20261216"})");
        confirm.push_back(
            R"({"fundCode":")" + fund + R"(","confirmNo":"N)" + std::to_string(i) +
            R"(","bizCode":"122","confirmAmount":50000.00,"confirmShares":48000.12,"confirmDate":"20261216"})");
    }

    FilterTA filter;
    filter.name = "bench";
    filter.query_api = {"份额余额查询", "交易确认查询"};
    filter.output_path = path_text(work / "out");
    auto client = std::make_shared<ClientZXTG>();
    client->url = service.url();
    // The client is given the key encrypted, while the script further down receives the same key
    // as plain text.
    client->consumer_auth = Crypt::encrypt("Ta-key-1");
    client->rate_limit_second = 0;
    filter.client = client;

    // Building the records has already raised this process's peak memory. Writing 5 here makes
    // Linux reset the peak to the current resident size, so the growth printed below belongs to
    // the run; the reset must come before the first reading.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long long before = peak_rss_kb();
    const auto t0 = std::chrono::steady_clock::now();
    filter.run({});
    const double seconds = seconds_since(t0);
    size_t workbooks = 0;
    for (const auto& entry : fs::directory_iterator(work / "out")) workbooks += entry.path().extension() == ".xlsx";
    // The request count is read before the turns start, so it covers this first run alone.
    std::printf(
        "TA: 600000 records, %zu requests, %zu workbooks in %.2f s; writing CSV %.2f s, workbooks %.2f s; "
        "peak memory %.1f MB, %.1f MB over the %.1f MB before the run\n",
        service.requests().size(), workbooks, seconds, filter.last_csv_seconds, filter.last_workbook_seconds,
        peak_rss_kb() / 1024.0, (peak_rss_kb() - before) / 1024.0, before / 1024.0);

    const std::string table = path_text(work / "config/TA/ta_api_zxtg.json"), py_out = path_text(work / "py_out");
    const QDate today = QDate::currentDate();
    const std::string end = today.toString("yyyyMMdd").toStdString();
    // The first day is worked out from the filter's own start_day, so a changed default moves the
    // script's date range too.
    const std::string begin = today.addDays(-filter.start_day).toString("yyyyMMdd").toStdString();
    // The time of the run above is handed over along with the two sides to be run in turn.
    const bench::Turns t = bench::in_turns(
        turns, seconds, [&] { filter.run({}); },
        [&] {
            return bench::python_script(TAVRIN_SOURCE_DIR, "ta_reference.py",
                                        {service.url(), test::test_certificates().ca(), table, py_out, "Ta-key-1",
                                         begin, end, filter.query_api[0], filter.query_api[1]});
        });
    size_t files = 0, same = 0;
    // The walk follows our output and looks up the same relative path under py_out. A file the
    // script did not write still counts in files but not in same, so the two numbers then differ.
    for (const auto& entry : fs::recursive_directory_iterator(work / "out")) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const fs::path other = work / "py_out" / fs::relative(entry.path(), work / "out");
        if (!fs::exists(other)) continue;
        // Workbooks are compared by sheets and cells because two .xlsx archives can hold the same
        // data in different bytes; other files must match byte for byte.
        if (entry.path().extension() == ".xlsx")
            same += bench::workbook_text(entry.path()) == bench::workbook_text(other);
        else same += read_file(path_text(entry.path())) == read_file(path_text(other));
    }
    std::printf("python requests.Session: %s; files the same: %zu of %zu\n", t.script_ok ? "ran" : "FAILED", same,
                files);
    // A ratio above 1 means the script took longer.
    std::printf("ratio (python requests.Session time / tavrin time): %.2f\n", t.theirs / t.ours);
    fs::remove_all(work);
    return 0;
}
