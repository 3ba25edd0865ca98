// The PB conversions of 讯投 (a 1,000,000-line CSV), 金证 (a 200,000-row .xlsx), 中金IMS
// (1,000,000 "|" lines) and 财通PTrade (a 1,000,000-line CSV), each against a Python script
// doing the same filter and map in the same run (pb_brokers_reference.py): records per second
// and peak memory, both sides in fresh processes, five runs of each in turn, each side its
// fastest run, and whether the two outputs are the same bytes. Half the records pass the filter.
// Usage: bench_pb_brokers [SCALE]   (SCALE divides every size, e.g. 10 for a quick look)
//        bench_pb_brokers --prepare FOLDER   (the full-size inputs alone)
//        bench_pb_brokers --run FOLDER xt|jz|ims|ptrade   (one conversion, for a profiler)
//        bench_pb_brokers --ours FOLDER xt|jz|ims|ptrade [RUNS]   (our side alone: the fastest of RUNS
//                                                           fresh children, to compare two builds)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "collectors/pb/pb_transfer_ims.h"
#include "collectors/pb/pb_transfer_jz.h"
#include "collectors/pb/pb_transfer_ptrade.h"
#include "collectors/pb/pb_transfer_xt.h"
#include "formats/xlsx_writer.h"
#include "util/codec.h"
#include "util/csv_writer.h"
#include "util/fs.h"
#include "util/log.h"

using namespace tavrin;
using bench::best_of_turns;
using bench::in_child;
using bench::Measured;
namespace fs = std::filesystem;

namespace {

const char* const conf =
    "[XT.FieldMap]\n资金账号 = 资金账号,资金账户,账号\n证券代码 = 证券代码,代码\n证券名称 = 证券名称,名称\n成交数量 = "
    "成交数量\n"
    "成交金额 = 成交金额\n成交日期 = 成交日期,日期\n"
    "[IMS.FieldMap]\n成交编号 = x\n证券代码 = x\n成交方向 = x\n成交数量 = x\n成交状态 = x\n"
    "[IMS.成交方向]\nbuy = 证券买入\nsell = 证券卖出\n"
    "[PTRADE.FieldMap]\n成交日期 = x\n证券代码 = x\n证券名称 = x\n委托方向 = x\n成交数量 = x\n成交价格 = x\n成交金额 = "
    "x\n"
    "资金账号 = x\n";

void write_text(const fs::path& path, const std::string& utf8)
{
    write_file_atomic(path.string(), encode_text(utf8, "GB18030", true));
}

void prepare(const fs::path& dir, long lines, long rows, const std::string& today)
{
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    write_file_atomic((dir / "config/pb_business.conf").string(), conf);
    write_file_atomic((dir / "config/SYS.INI").string(), "[GUI]\nconsole = True\n");
    std::string xt = "成交序号,代码,名称,买卖方向,成交数量,成交金额,资金账户,市场\n";
    std::string ims = "成交编号|证券代码|成交方向|成交数量|成交状态|市场\n";
    std::string ptrade =
        "成交编号,成交日期,证券代码,证券名称,委托方向,成交数量,成交价格,成交金额,资金账号,市场,备注\r\n";
    for (long i = 0; i < lines; ++i) {
        const std::string n = std::to_string(i);
        xt += "X" + n + "," + std::to_string(600000 + i % 1000) + ",证券" + std::to_string(i % 1000) + ",买入," + n +
              "," + n + ".50,8800" + std::to_string(i % 10) + "," + (i % 2 ? "1" : "2") + "\n";
        ims += "I" + n + "|" + std::to_string(600000 + i % 1000) + "|" + (i % 3 ? "BUY" : "sell") + "|" + n + "|" +
               (i % 7 == 0 ? "CANCELED" : "FILLED") + "|" + (i % 2 ? "1" : "2") + "\n";
        // now and then a name with a comma, quoted
        ptrade += "P" + n + "," + today + "," + std::to_string(600000 + i % 1000) + "," +
                  (i % 100 ? "证券" + std::to_string(i % 1000) : "\"证券," + std::to_string(i % 1000) + "\"") + "," +
                  (i % 3 ? "买入" : "卖出") + "," + n + ",10." + std::to_string(i % 100) + "," + n + ".50,8800" +
                  std::to_string(i % 10) + "," + (i % 2 ? "1" : "2") + ",\r\n";
    }
    write_text(dir / ("in/ptrade_deal_" + today + ".csv"), ptrade);
    write_text(dir / "in/xt_deal.csv", xt);
    write_text(dir / "in/ims_deal.txt", ims);
    std::vector<std::vector<CellValue>> sheet = {
        {std::string("金证成交回报")},
        {std::string("业务日期"), std::string("证券代码"), std::string("证券名称"), std::string("成交数量"),
         std::string("成交金额"), std::string("市场")}};
    for (long i = 0; i < rows; ++i)
        sheet.push_back({today, std::to_string(600000 + i % 1000), "证券" + std::to_string(i % 1000),
                         static_cast<double>(i), static_cast<double>(i) + 0.5, std::string(i % 2 ? "1" : "2")});
    write_xlsx_values((dir / "in/jz_deal.xlsx").string(), {{"成交", sheet}});
}

std::shared_ptr<ConditionPB> row(const std::string& input, const std::string& output)
{
    auto r = std::make_shared<ConditionPB>();
    r->set("field_filter", Value(std::string("市场:1")));
    r->input_file = input;
    r->input_path = "in";
    r->output_file = output;
    r->output_path = "out";
    return r;
}

void ours(const fs::path& dir, const std::string& kind)
{
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    set_app_root(dir);
    if (kind == "xt") PBTransferXT().run({row("xt_deal", "xt.csv")});
    if (kind == "jz") PBTransferJZ().run({row("jz_deal", "jz.csv")});
    if (kind == "ims") PBTransferIMS().run({row("ims_deal.txt", "ims.csv")});
    if (kind == "ptrade") PBTransferPTrade().run({row("ptrade_deal", "ptrade.csv")});
}

void theirs(const fs::path& dir, const std::string& kind, const char* input)
{
    const std::string script = std::string(TAVRIN_SOURCE_DIR) + "/bench/pb_brokers_reference.py";
    const std::string in = (dir / "in" / input).string(), out = (dir / "out" / ("py_" + kind + ".csv")).string();
    execl("/usr/bin/python3", "python3", script.c_str(), kind.c_str(), in.c_str(), out.c_str(), nullptr);
    _exit(127);  // no interpreter
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--prepare") {  // the inputs alone, for a profiler
        prepare(argv[2], 1000000, 200000, pb_today());
        return 0;
    }
    if (argc > 3 && std::string(argv[1]) == "--run") {  // one conversion in this process
        ours(argv[2], argv[3]);
        return 0;
    }
    if (argc > 3 && std::string(argv[1]) == "--ours") {
        const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
        double best = 1e300;
        for (int i = 0; i < runs; ++i) best = std::min(best, in_child([&] { ours(argv[2], argv[3]); }).seconds);
        std::printf("%s %.1f ms\n", argv[3], best * 1000);
        return 0;
    }
    const long scale = argc > 1 ? std::max(1L, std::atol(argv[1])) : 1;
    const long lines = 1000000 / scale, rows = 200000 / scale;
    std::string tmpl = (fs::temp_directory_path() / "tavrin-bench-pb-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    const std::string today = pb_today();
    in_child([&] { prepare(dir, lines, rows, today); });
    struct Case {
        const char* kind;
        const char* input;
        long records;
    } cases[] = {{"xt", "xt_deal.csv", lines},
                 {"jz", "jz_deal.xlsx", rows},
                 {"ims", "ims_deal.txt", lines},
                 {"ptrade", nullptr, lines}};
    const std::string ptrade_input = "ptrade_deal_" + today + ".csv";  // the date: PTrade takes today's files
    for (const auto& c : cases) {
        const auto [a, b] = best_of_turns(
            5, [&] { ours(dir, c.kind); }, [&] { theirs(dir, c.kind, c.input ? c.input : ptrade_input.c_str()); });
        if (!a.ok || !b.ok) {
            std::printf("%-4s failed (%s)\n", c.kind, a.ok ? "python" : "ours");
            continue;
        }
        const std::string ours_out = read_file(path_text(dir / "out" / (std::string(c.kind) + "[" + today + "].csv")));
        const bool same = ours_out == read_file(path_text(dir / "out" / ("py_" + std::string(c.kind) + ".csv")));
        std::printf("%-6s %8ld records   ours %10.0f rec/s %7.1f MB   python %10.0f rec/s %7.1f MB   outputs %s\n",
                    c.kind, c.records, static_cast<double>(c.records) / a.seconds, a.peak_mb,
                    static_cast<double>(c.records) / b.seconds, b.peak_mb, same ? "the same" : "DIFFER");
        std::printf("%-6s ratio (python %s time / tavrin %s time): %.1f\n", c.kind, c.kind, c.kind,
                    b.seconds / a.seconds);
    }
    if (!std::getenv("TAVRIN_BENCH_KEEP")) fs::remove_all(dir);
    return 0;
}
