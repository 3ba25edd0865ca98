// Deep masking of valuation tables against a Python xlrd + xlwt script doing the same tree,
// pool draws (with carry-over between dates) and copies, in the same run: wall time and peak
// memory of each side, both run as fresh processes.
//   one table of 50,000 rows, 3 products (2 simulated), a pool of 5,000 securities;
//   30 tables of 20,000 rows, 5 products (4 simulated), a pool of 100,000 securities;
//   and ours alone on 10 tables of the same kind, to show memory does not grow with tables.
// Usage: bench_deep_mask [SCALE]   (SCALE divides every row count, e.g. 10 for a quick look)
//        bench_deep_mask --prepare FOLDER TABLES ROWS POOL   (the inputs alone)
//        bench_deep_mask --run FOLDER PRODUCTS BONDS FUNDS   (one masking, for a profiler)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "bench_util.h"
#include "collectors/data_mask/deep_mask.h"
#include "formats/xls_writer.h"
#include "util/codec.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"

using namespace tavrin;
using bench::in_child;
using bench::Measured;
namespace fs = std::filesystem;

namespace {

const std::string word = "客户甲";

CellValue t(const std::string& s) { return CellValue(s); }

// A table of about `rows` rows: stocks, bonds, funds and interest lines in the usual order;
// the securities start at `first`, so that tables of later dates hold partly new ones.
void write_table(const std::string& path, long rows, long first)
{
    std::vector<std::vector<CellValue>> r = {
        {t(word + " 估值表")}, {t("估值日期")}, {t("科目代码"), t("科目名称"), t("数量"), t("市值"), t("估值增值")}};
    const long n = rows / 10;
    auto security = [&](const std::string& parent, const std::string& parent_name, long i, const char* kind) {
        char code[16];
        std::snprintf(code, sizeof code, "%06ld", i);
        r.push_back({t(parent + code), t(parent_name + kind + std::to_string(i)), static_cast<double>(i % 1000) * 100.0,
                     static_cast<double>(i % 997) * 1234.5, 0.0});
    };
    r.push_back({t("1102"), t("股票投资")});
    r.push_back({t("110201"), t("上交所")});
    r.push_back({t("11020101"), t("上交所A股")});
    for (long i = 0; i < 2 * n; ++i) security("11020101", "", first + i, "股票");
    r.push_back({t("110203"), t("深交所")});
    r.push_back({t("11020301"), t("深交所A股")});
    for (long i = 2 * n; i < 4 * n; ++i) security("11020301", "", first + i, "股票");
    r.push_back({t("1103"), t("债券投资")});
    r.push_back({t("110311"), t("上交所国债")});
    r.push_back({t("11031101"), t("上交所国债成本")});
    for (long i = 4 * n; i < 6 * n; ++i) security("11031101", "", first + i, "国债");
    r.push_back({t("110312"), t("银行间")});
    r.push_back({t("11031201"), t("银行间企业债")});
    for (long i = 6 * n; i < 8 * n; ++i) security("11031201", "", first + i, "企业债");
    r.push_back({t("1105"), t("基金投资")});
    r.push_back({t("110501"), t("场内基金")});
    for (long i = 8 * n; i < 9 * n; ++i) security("110501", "", first + i, "基金");
    r.push_back({t("1204"), t("应收利息")});
    r.push_back({t("120401"), t("应收债券利息")});
    for (long i = 4 * n; i < 5 * n; ++i) security("120401", "", first + i, "国债");
    write_xls(path, {{"估值表", r}});
}

void write_pool(const std::string& path, long size)
{
    std::mt19937 random(7);
    static const char* const subjects[] = {"债券投资", "基金投资", "股票投资"};
    static const char* const markets[] = {"上交所", "银行间", "", ""};
    std::string csv = "证券代码,证券简称,到期日期,交易所,分类,科目名称\n";
    for (long i = 0; i < size; ++i) {
        const bool expired = random() % 10 == 0;
        csv += "P" + std::to_string(i) + ",池" + std::to_string(i) + "," + (expired ? "20200101" : "20300101") + "," +
               markets[random() % 4] + ",," + subjects[random() % 3] + "\n";
    }
    fs::create_directories(fs_path(path).parent_path());
    write_file_atomic(path, encode_text(csv, "GB18030", true));
}

// Builds FOLDER/in with `tables` tables, the pool in both places, and an empty out/.
void prepare(const fs::path& folder, int tables, long rows, long pool)
{
    fs::remove_all(folder);
    fs::create_directories(folder / "in");
    fs::create_directories(folder / "out");
    for (int d = 0; d < tables; ++d) {
        char name[64];
        std::snprintf(name, sizeof name, "估值表_202101%02d.xls", d + 1);
        write_table((folder / "in" / name).string(), rows, static_cast<long>(d) * (rows / 50));
    }
    write_pool((folder / "config/data_mask/security_pool.csv").string(), pool);
    fs::copy_file(folder / "config/data_mask/security_pool.csv", folder / "security_pool.csv");
}

int run_here(const std::string& folder, const std::string& products, int bonds, int funds)
{
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    set_app_root(fs_path(folder));
    auto row = std::make_shared<ConditionDataMask>();
    row->input_path = "in";
    row->input_file = "估值表";
    row->output_path = "out";
    row->set_sensitive_word(word);
    row->deep_mask = std::make_shared<ConditionDataMaskDeepMask>();
    row->deep_mask->fake_num_map = {
        {"债券投资", std::to_string(bonds)}, {"基金投资", std::to_string(funds)}, {"股票投资", "0"}};
    for (const auto& name : split_text(products, ',')) {
        auto p = std::make_shared<FakeProduct>();
        p->name = name;
        if (!name.empty() && name.back() == '*') {
            p->name.pop_back();
            p->original_symbol = "*";
        }
        row->deep_mask->fake_products.push_back(p);
    }
    // on a thread of its own, as a worker runs its task on its timer's thread
    std::thread run([&] { DeepMask(row).deep_mask(); });
    run.join();
    return 0;
}

Measured ours(const std::string& self, const fs::path& folder, const std::string& products, int bonds, int funds)
{
    fs::remove_all(folder / "config/data_mask/fake_asset_map");
    return in_child([&] {
        const std::string b = std::to_string(bonds), f = std::to_string(funds);
        execl(self.c_str(), self.c_str(), "--run", folder.c_str(), products.c_str(), b.c_str(), f.c_str(), nullptr);
    });
}

Measured theirs(const fs::path& folder, const std::string& products, int bonds, int funds)
{
    return in_child([&] {
        const std::string script = std::string(TAVRIN_SOURCE_DIR) + "/bench/deep_mask_reference.py";
        const std::string b = std::to_string(bonds), f = std::to_string(funds);
        execl("/usr/bin/python3", "python3", script.c_str(), folder.c_str(), "估值表", products.c_str(), b.c_str(),
              f.c_str(), word.c_str(), nullptr);
    });
}

void report(const char* what, const char* kind, const Measured& a, const Measured* b)
{
    std::printf("%-44s ours %8.2f s %8.1f MB", what, a.seconds, a.peak_mb);
    if (b) std::printf("   python %8.2f s %8.1f MB", b->seconds, b->peak_mb);
    std::printf("\n");
    if (b) std::printf("ratio (python %s time / tavrin %s time): %.1f\n", kind, kind, b->seconds / a.seconds);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 5 && std::string(argv[1]) == "--run")
        return run_here(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    if (argc > 5 && std::string(argv[1]) == "--prepare") {
        prepare(argv[2], std::atoi(argv[3]), std::atol(argv[4]), std::atol(argv[5]));
        return 0;
    }
    const long scale = argc > 1 ? std::max(1L, std::atol(argv[1])) : 1;
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::string tmpl = (fs::temp_directory_path() / "tavrin-bench-deep-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    const int bonds = 200, funds = 100;
    std::printf("counts per table: %d bonds, %d funds replaced per simulated product\n", bonds, funds);

    const fs::path one = dir / "one";
    in_child([&] { prepare(one, 1, 50000 / scale, 5000); });
    const std::string three = "产品-1,产品-2*,产品-3";
    const Measured a = ours(self, one, three, bonds, funds);
    const Measured pa = theirs(one, three, bonds, funds);
    report("1 table x 50,000 rows, 3 products, pool 5k", "one-table deep masking", a, &pa);

    const fs::path many = dir / "many";
    const std::string five = "产品-1,产品-2,产品-3*,产品-4,产品-5";
    in_child([&] { prepare(many, 10, 20000 / scale, 100000); });
    const Measured ten = ours(self, many, five, bonds, funds);
    report("10 tables x 20,000 rows, 5 products, pool 100k", "", ten, nullptr);
    in_child([&] { prepare(many, 30, 20000 / scale, 100000); });
    const Measured b = ours(self, many, five, bonds, funds);
    const Measured pb = theirs(many, five, bonds, funds);
    report("30 tables x 20,000 rows, 5 products, pool 100k", "30-table deep masking", b, &pb);
    if (!std::getenv("TAVRIN_BENCH_KEEP")) fs::remove_all(dir);
    return 0;
}
