// Converts a 1,000,000-record 恒生 Trealdeal table, and the same table with a plain Python
// script (dbfread + csv) doing the same mapping, in the same run. Prints records per second,
// the peak resident memory of each, and the ratio.
// Usage: bench_pb [RECORDS]
#include <QDate>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench_util.h"
#include "collectors/pb/pb_transfer_hs.h"
#include "support/dbf_writer.h"
#include "util/codec.h"
#include "util/log.h"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

using bench::in_child;
using bench::Measured;

std::string gb(const std::string& s) { return encode_text(s, "GB18030", true); }

}  // namespace

int main(int argc, char** argv)
{
    // the run is measured, not logged
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    // The record count comes first even in profile mode, so that form is RECORDS profile DIR. Text
    // that is not a number makes atol return 0, which gives an empty table.
    const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
    // "profile DIR": convert only, in this process, in DIR (the table is made there once)
    const bool profile = argc > 3 && std::string(argv[2]) == "profile";
    std::string tmpl = (fs::temp_directory_path() / "tavrin-bench-pb-XXXXXX").string();
    // mkdtemp writes the chosen name over the XXXXXX in place, so tmpl must be a modifiable
    // string; in profile mode it is not called.
    fs::path dir = profile ? fs::path(argv[3]) : fs::path(::mkdtemp(tmpl.data()));
    fs::create_directories(dir);
    // The config, in and out paths below are relative to this directory, and the child processes
    // inherit it, the Python script included.
    fs::current_path(dir);
    fs::create_directories("config");
    fs::create_directories("in");
    fs::create_directories("out");
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // conversion reads it. Business keys join two columns: record 1 has SCDM 2 and WTLB B, hence
    // 2:B.
    std::ofstream("config/pb_business.conf")
        << "[HS.FieldMap]\n成交日期 = CJRQ\ncjbh = CJBH\n证券代码 = ZQDM\n证券名称 = ZQMC\n交易市场 = SCDM,HS.Market\n"
           "业务名称 = SCDM:WTLB,HS.Business\n成交数量 = CJSL\n成交价格 = CJJG\n成交金额 = CJJE\n资金账号 = ZJZH\n"
           "[HS.Market]\n1 = 上交所\n2 = 深交所\n"
           "[HS.Business]\n1:B = 证券买入\n1:S = 证券卖出\n2:B = 证券买入\n2:S = 证券卖出\n1:* = 其他\n2:* = 其他\n";
    const std::string today = QDate::currentDate().toString("yyyyMMdd").toStdString();
    const std::string input = "in/Trealdeal_" + today + ".dbf";
    // In profile mode a table already made today is used again whatever RECORDS says; the date in
    // its name means a new one is built on another day.
    if (!fs::exists(input)) {
        test::DbfWriter w({{"CJRQ", 'D', 8},
                           {"CJBH", 'C', 10},
                           {"ZQDM", 'C', 6},
                           {"ZQMC", 'C', 16},
                           {"SCDM", 'C', 1},
                           {"WTLB", 'C', 1},
                           {"CJSL", 'N', 12},
                           {"CJJG", 'N', 12, 3},
                           {"CJJE", 'N', 16, 2},
                           {"ZJZH", 'C', 12}});
        const std::string name = gb("浦发银行");
        for (long i = 0; i < n; ++i) {
            char price[32], amount[32];
            std::snprintf(price, sizeof price, "%.3f", 10 + (i % 1000) / 100.0);
            std::snprintf(amount, sizeof amount, "%.2f", (i % 5000) * 1.25);
            // CJBH repeats near the end of the table. With 1,000,000 records the modulus is
            // 950,001, so record 950,001 gets number 0 again, but with ZQDM 600001 where record 0
            // has 600000: the number repeats, not the whole row.
            w.add({today, std::to_string(i % (n - n / 20 + 1)), std::to_string(600000 + i % 1000), name,
                   (i % 3 == 0) ? "3" : std::to_string(1 + i % 2), (i % 2) ? "B" : "S", std::to_string(100 * (i % 50)),
                   price, amount, "0012345678"});
        }
        w.save(input);
    }
    auto row = std::make_shared<ConditionPB>();
    row->file_type = PBFileTypeTrealdeal;
    // Records 0, 3, 6 and so on carry SCDM 3, which this filter does not name, so about a third of
    // the table falls outside it.
    row->set("field_filter", Value("SCDM:1;SCDM:2"));
    row->input_file = "Trealdeal";
    row->input_path = "in";
    row->output_file = "deal.csv";
    row->output_path = "out";

    // Converting without a child keeps the work in the process a profiler watches, and returning
    // here leaves DIR in place for the next run.
    if (profile) {
        PBTransferHS hs;
        hs.run({row});
        return 0;
    }
    Measured ours = in_child([&] {
        auto t = std::chrono::steady_clock::now();
        PBTransferHS hs;
        hs.run({row});
        std::fprintf(stderr, "conversion alone: %.3f s\n",
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    });
    Measured theirs = in_child([&] {
        std::string script = std::string(TAVRIN_SOURCE_DIR) + "/bench/pb_reference.py";
        execl("/usr/bin/python3", "python3", script.c_str(), input.c_str(), "out/reference.csv", nullptr);
    });
    std::printf("records: %ld\n", n);
    std::printf("tavrin: %.2f s, %.0f records/s, peak memory %.1f MB\n", ours.seconds, n / ours.seconds, ours.peak_mb);
    std::printf("python dbfread + csv: %.2f s, %.0f records/s, peak memory %.1f MB\n", theirs.seconds,
                n / theirs.seconds, theirs.peak_mb);
    std::printf("ratio (python time / tavrin time): %.1f\n", theirs.seconds / ours.seconds);
    std::string a = "out/deal[" + today + "].csv";
    // cmp exits with 0 only if both files can be read and hold the same bytes, so a missing output
    // also prints "no". The quotes keep the shell from treating the brackets in the name as a
    // pattern.
    bool same = std::system(("cmp -s '" + a + "' out/reference.csv").c_str()) == 0;
    std::printf("outputs identical: %s\n", same ? "yes" : "no");
    fs::current_path("/");
    fs::remove_all(dir);
    return 0;
}
