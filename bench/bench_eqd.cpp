// An EQD task against the stand-in service over HTTPS on loopback: 256,000 deal records over
// 1,000 pages (10 contracts of 100 pages of 256, five files of two contracts each): time,
// the time spent writing the CSV files, and the growth of peak memory over the run; then, in
// turns with it against the same service, what a user would script instead (eqd_reference.py,
// Python with requests.Session), whose files must be the same bytes.
// Usage: bench_eqd [TURNS]
#include <log4cplus/logger.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench_util.h"
#include "collectors/eqd/eqd_kind.h"
#include "collectors/eqd/eqd_standin.h"
#include "collectors/eqd/filter_eqd.h"
#include "model/crypt.h"
#include "util/fs.h"

using namespace tavrin;
using tavrin::bench::peak_rss_kb;
using tavrin::bench::seconds_since;
namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and is raised to one turn.
    const int turns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    const fs::path work = fs::temp_directory_path() / ("bench_eqd_" + std::to_string(getpid()));
    fs::create_directories(work / "config/eqd");
    fs::create_directories(work / "out");
    set_app_root(work);
    for (const char* name : {"eqd_resp_msg_format.json", "eqd_data_dict.json"})
        fs::copy_file(std::string(TAVRIN_SOURCE_DIR) + "/config/eqd/" + name, work / "config/eqd" / name);
    // The script gets the same CA file as an argument further down, so both sides check the
    // service against one certificate authority.
    std::ofstream(work / "config/SYS.INI") << "[SYS]\nCA_FILE = " << test::test_certificates().ca() << "\n";

    test::EqdStandIn service;
    // Integer division pairs the contracts: 0 and 1 belong to 客户0, 8 and 9 to 客户4, which makes
    // five customers with two contracts each.
    for (int c = 0; c < 10; ++c) {
        const std::string id = "ABCSWAP" + std::to_string(c) + "DEF20200101-HK_" + std::to_string(c);
        service.contracts.push_back(R"({"CONTRACT_ID":")" + id + R"(","CUST_NAME":"客户)" + std::to_string(c / 2) +
                                    "\"}");
        auto& deals = service.deals[id];
        // 25,600 deals for each contract, 256,000 in all. The contract number is part of DEAL_ID
        // (D3-17), so no two deals share an id.
        for (int i = 0; i < 100 * 256; ++i)
            deals.push_back(
                R"({"DEAL_ID":"D)" + std::to_string(c) + "-" + std::to_string(i) +
                R"(","TRADE_DATE":"20261216","MARKET_TYPE":"SH","SECURITY_CODE":"600000","SECURITY_NAME":"浦发银行",)"
                R"("TRADE_TYPE":"B","DEAL_QTY":100,"DEAL_PRICE":10.25,"DEAL_AMT":1025.00,"FEE":0.51})");
    }

    FilterEQD filter;
    filter.name = "bench";
    filter.real_deal = true;
    filter.output_path = path_text(work / "out");
    auto client = std::make_shared<EQDClient>();
    client->url = service.url();
    client->user_name = "eqd.user";
    client->password = Crypt::encrypt("Eqd-pass-1");
    client->limit_period = 0;
    filter.client = client;

    // On Linux, writing 5 here resets the process's peak resident size to its current size.
    // Without it, the peak left from building the deals above could hide the growth of the run.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long long before = peak_rss_kb();
    const auto t0 = std::chrono::steady_clock::now();
    filter.run({});
    const double seconds = seconds_since(t0);
    // Each file's header is taken off again: two contracts give 51,201 lines and 51,200 records,
    // and five such files add up to 256,000.
    long long lines = 0;
    for (const auto& entry : fs::directory_iterator(work / "out/当日成交")) {
        std::ifstream in(entry.path());
        for (std::string l; std::getline(in, l);) ++lines;
        --lines;
    }
    std::printf(
        "EQD: %lld records over %zu requests in %.2f s (%.0f records per second), writing the CSV files %.2f s; "
        "peak memory %.1f MB, %.1f MB over the %.1f MB before the run\n",
        lines, service.requests().size(), seconds, lines / seconds, filter.last_write_seconds, peak_rss_kb() / 1024.0,
        (peak_rss_kb() - before) / 1024.0, before / 1024.0);

    // The script writes to a folder of its own, so neither side overwrites the other's files and
    // the two sets can be compared by name afterwards.
    const std::string config = path_text(work / "config/eqd"), py_out = path_text(work / "py_out");
    const bench::Turns t = bench::in_turns(
        turns, seconds, [&] { filter.run({}); },
        [&] {
            return bench::python_script(
                TAVRIN_SOURCE_DIR, "eqd_reference.py",
                {service.url(), test::test_certificates().ca(), config, py_out, "eqd.user", "Eqd-pass-1"});
        });
    // Walks the task's files and looks for the script's file of the same name. A missing
    // counterpart counts as different, and the existence test keeps read_file from being called on
    // it.
    size_t files = 0, same = 0;
    for (const auto& entry : fs::directory_iterator(work / "out/当日成交")) {
        ++files;
        const fs::path other = work / "py_out/当日成交" / entry.path().filename();
        same += fs::exists(other) && read_file(path_text(entry.path())) == read_file(path_text(other));
    }
    std::printf("python requests.Session: %s; files the same: %zu of %zu\n", t.script_ok ? "ran" : "FAILED", same,
                files);
    // Above 1 means the task was faster than the script.
    std::printf("ratio (python requests.Session time / tavrin time): %.2f\n", t.theirs / t.ours);
    fs::remove_all(work);
    return 0;
}
