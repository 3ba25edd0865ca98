#pragma once
// A small valuation table for the tests: stocks, bonds (one with its interest receivable
// line, one whose code equals its parent's digits) and a fund, with the rows that are not
// securities (估值增值, codes three characters longer than their parent's).
#include <string>
#include <vector>

#include "formats/xls_writer.h"
#include "formats/xlsx_writer.h"

namespace tavrin::test::vtable {

using Row = std::vector<CellValue>;

inline const Row header = {std::string("科目代码"), std::string("科目名称"), std::string("数量"), std::string("市值"),
                           std::string("估值增值")};

inline Row line(const std::string& code, const std::string& name, double quantity = 0)
{
    return {code, name, quantity, quantity * 10, std::string()};
}

// A small table: stocks, bonds (one with its interest receivable line) and a fund.
inline std::vector<Row> table_rows(const std::string& title = "估值日期：2021-01-27")
{
    return {
        {std::string("甲基金管理公司 客户甲 估值表")},
        {title},
        header,
        line("1102", "股票投资"),
        line("110201", "上交所"),
        line("11020101", "上交所A股"),
        line("11020101600000", "上交所A股浦发银行", 100),
        line("11020101600036", "招商银行", 200),
        line("1102010199", "估值增值"),
        line("110203", "深交所"),
        line("11020301", "A股"),
        line("11020301000001", "平安银行", 300),
        line("1103", "债券投资"),
        line("110311", "上交所国债"),
        line("11031101", "上交所国债成本"),
        line("11031101019547", "19附息国债04", 10),
        line("11031101019666", "20附息国债06", 20),
        line("110312", "银行间"),
        line("11031201", "银行间企业债"),
        line("110312011101", "11031101", 5),  // a security code equal to its parent's digits
        line("1105", "基金投资"),
        line("1105510300", "300ETF", 50),
        line("1204", "应收利息"),
        line("120401", "应收债券利息"),
        line("12040101", "上交所国债利息"),
        line("12040101019547", "19附息国债04", 1),
        line("1204010", "三位"),
        line("1204010123", "短代码"),
        {std::string("基金单位净值："), 1.0123},
    };
}

inline void write_table(const std::string& path, const std::vector<Row>& rows)
{
    if (path.size() > 5 && path.substr(path.size() - 5) == ".xlsx") write_xlsx_values(path, {{"估值表", rows}});
    else write_xls(path, {{"估值表", rows}, {"附表", {{std::string("科目代码"), std::string("浦发银行")}}}});
}

}  // namespace tavrin::test::vtable
