// Masks a workbook of 200,000 text cells in each format (.xlsx and .xls), and the same
// workbooks with scripts doing the same masking (openpyxl; xlrd + xlwt), in the same run:
// time, peak memory, ratio (medians of three runs), and whether both masked workbooks hold the
// same sheets and cells. Both sides run as fresh processes, so
// neither inherits the memory of the workbooks built here.
// Usage: bench_mask [CELLS]   (TAVRIN_BENCH_KEEP=1 keeps the workbooks)
//        bench_mask --mask INPUT OUTPUT [REPEAT]   (one masking in this process, for a profiler)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "bench_workbook.h"
#include "collectors/data_mask/data_mask.h"
#include "formats/xls_writer.h"
#include "formats/xlsx_writer.h"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

using bench::in_child;
using bench::Measured;

const std::vector<std::string> words = {"甲银行", "乙公司"};

int mask_here(const std::string& input, const std::string& output, int repeat)
{
    for (int i = 0; i < repeat; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        if (!DataMask().transfer(input, output, words)) return 1;
        if (repeat > 1)
            std::printf("%.3f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return 0;
}

// The median of three runs (by time), so that one slow start does not decide the ratio.
template <class F>
Measured median3(F f)
{
    std::vector<Measured> runs = {f(), f(), f()};
    std::sort(runs.begin(), runs.end(), [](const Measured& a, const Measured& b) { return a.seconds < b.seconds; });
    return runs[1];
}

Measured ours(const std::string& self, const std::string& input, const std::string& output)
{
    return in_child([&] { execl(self.c_str(), self.c_str(), "--mask", input.c_str(), output.c_str(), nullptr); });
}

Measured theirs(const char* script, const std::string& input, const std::string& output)
{
    return in_child([&] {
        std::string path = std::string(TAVRIN_SOURCE_DIR) + "/bench/" + script;
        execl("/usr/bin/python3", "python3", path.c_str(), input.c_str(), output.c_str(), words[0].c_str(),
              words[1].c_str(), nullptr);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 3 && std::string(argv[1]) == "--mask")
        return mask_here(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 1);
    const std::string self = fs::canonical("/proc/self/exe").string();
    const long cells = argc > 1 ? std::atol(argv[1]) : 200000;
    const long columns = 10, rows = cells / columns;
    std::string tmpl = (fs::temp_directory_path() / "tavrin-bench-mask-XXXXXX").string();
    fs::path dir = ::mkdtemp(tmpl.data());
    fs::current_path(dir);
    in_child([&] {  // built in a child, so that the processes measured start small
        XlsxSheet sheet{"估值表", {}};
        for (long r = 0; r < rows; ++r) {
            std::vector<std::string> row;
            for (long c = 0; c < columns; ++c)
                row.push_back((r + c) % 7 == 0 ? "甲银行理财产品" + std::to_string(r)
                                               : "证券" + std::to_string(r * columns + c));
            sheet.rows.push_back(std::move(row));
        }
        write_xlsx("book.xlsx", {sheet, {"Sheet", {}}});
        XlsSheet legacy{"估值表", {}};
        for (const auto& row : sheet.rows) legacy.rows.emplace_back(row.begin(), row.end());
        write_xls("book.xls", {legacy});
    });
    std::printf("text cells: %ld\n", rows * columns);
    struct Case {
        const char* format;
        const char* script;
        const char* tool;
    };
    for (const Case& c : {Case{"xlsx", "mask_reference.py", "python3-openpyxl"},
                          Case{"xls", "mask_reference_xls.py", "python3-xlrd + python3-xlwt"}}) {
        const std::string input = std::string("book.") + c.format;
        Measured a = median3([&] { return ours(self, input, std::string("ours.") + c.format); });
        Measured b = median3([&] { return theirs(c.script, input, std::string("theirs.") + c.format); });
        std::printf("tavrin (.%s): %.2f s, peak memory %.1f MB\n", c.format, a.seconds, a.peak_mb);
        std::printf("%s: %.2f s, peak memory %.1f MB\n", c.tool, b.seconds, b.peak_mb);
        const bool same = bench::workbook_text(std::string("ours.") + c.format) ==
                          bench::workbook_text(std::string("theirs.") + c.format);
        std::printf("masked workbooks: %s\n", same ? "the same cells" : "DIFFER");
        std::printf("ratio (%s time / tavrin time): %.1f\n", c.tool, b.seconds / a.seconds);
    }
    fs::current_path("/");
    if (std::getenv("TAVRIN_BENCH_KEEP")) std::printf("workbooks kept in %s\n", dir.c_str());
    else fs::remove_all(dir);
    return 0;
}
