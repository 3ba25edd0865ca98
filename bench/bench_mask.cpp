// Masks a workbook of 200,000 text cells in each format (.xlsx and .xls), and the same
// workbooks with scripts doing the same masking (openpyxl; xlrd + xlwt), in the same run:
// time, peak memory, ratio.
// Usage: bench_mask [CELLS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "formats/xls_writer.h"
#include "formats/xlsx_writer.h"
#include "bench_util.h"
#include "model/data_mask/data_mask.h"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

using bench::in_child;
using bench::Measured;

}  // namespace

int main(int argc, char** argv)
{
    const long cells = argc > 1 ? std::atol(argv[1]) : 200000;
    const long columns = 10, rows = cells / columns;
    std::string tmpl = (fs::temp_directory_path() / "tavrin-bench-mask-XXXXXX").string();
    fs::path dir = ::mkdtemp(tmpl.data());
    fs::current_path(dir);
    {
        XlsxSheet sheet{"估值表", {}};
        for (long r = 0; r < rows; ++r) {
            std::vector<std::string> row;
            for (long c = 0; c < columns; ++c)
                row.push_back((r + c) % 7 == 0 ? "甲银行理财产品" + std::to_string(r) : "证券" + std::to_string(r * columns + c));
            sheet.rows.push_back(std::move(row));
        }
        write_xlsx("book.xlsx", {sheet, {"Sheet", {}}});
        XlsSheet legacy{"估值表", {}};
        for (const auto& row : sheet.rows) legacy.rows.emplace_back(row.begin(), row.end());
        write_xls("book.xls", {legacy});
    }
    const std::vector<std::string> words = {"甲银行", "乙公司"};
    Measured ours = in_child([&] { DataMask().transfer("book.xlsx", "ours.xlsx", words); });
    Measured theirs = in_child([&] {
        std::string script = std::string(TAVRIN_SOURCE_DIR) + "/bench/mask_reference.py";
        execl("/usr/bin/python3", "python3", script.c_str(), "book.xlsx", "theirs.xlsx", "甲银行", "乙公司", nullptr);
    });
    std::printf("text cells: %ld\n", rows * columns);
    std::printf("tavrin (.xlsx): %.2f s, peak memory %.1f MB\n", ours.seconds, ours.peak_mb);
    std::printf("python3-openpyxl: %.2f s, peak memory %.1f MB\n", theirs.seconds, theirs.peak_mb);
    std::printf("ratio (openpyxl time / tavrin time): %.1f\n", theirs.seconds / ours.seconds);
    Measured ours_xls = in_child([&] { DataMask().transfer("book.xls", "ours.xls", words); });
    Measured theirs_xls = in_child([&] {
        std::string script = std::string(TAVRIN_SOURCE_DIR) + "/bench/mask_reference_xls.py";
        execl("/usr/bin/python3", "python3", script.c_str(), "book.xls", "theirs.xls", "甲银行", "乙公司", nullptr);
    });
    std::printf("tavrin (.xls): %.2f s, peak memory %.1f MB\n", ours_xls.seconds, ours_xls.peak_mb);
    std::printf("python3-xlrd + python3-xlwt: %.2f s, peak memory %.1f MB\n", theirs_xls.seconds, theirs_xls.peak_mb);
    std::printf("ratio (xlrd+xlwt time / tavrin time): %.1f\n", theirs_xls.seconds / ours_xls.seconds);
    fs::current_path("/");
    fs::remove_all(dir);
    return 0;
}
