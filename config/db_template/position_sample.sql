-- 持仓导出模板：参数1为估值日期（YYYY-MM-DD），参数2为基金代码前缀
select fund_code, fund_name, security_code, amount, market_value, 估值日期
  from report.position
 where 估值日期 = '{}' and fund_code like '{}%'
 order by fund_code, security_code;
