#!/usr/bin/env python3
"""Writes the demo tasks' sample inputs: today's 恒生 exports (deals, holdings, cash) for the
PB task, one export of each other broker, a CSTP client's exports for the CSTP task, and a report and a workbook with
sensitive words for the data-masking task. Usage: demo-inputs.py FOLDER (the demo/ folder)"""
import datetime
import os
import struct
import sys


def write_dbf(path, fields, rows):
    """fields: (name, type, width, decimals); rows: lists of text values."""
    record_len = 1 + sum(f[2] for f in fields)
    today = datetime.date.today()
    out = bytearray(struct.pack("<BBBBIHH20x", 3, today.year - 1900, today.month, today.day,
                                len(rows), 32 + 32 * len(fields) + 1, record_len))
    for name, ftype, width, dec in fields:
        out += struct.pack("<11sc4xBB14x", name.encode("ascii"), ftype.encode("ascii"), width, dec)
    out += b"\r"
    for row in rows:
        out += b" "
        for (name, ftype, width, dec), value in zip(fields, row):
            data = value.encode("gb18030")[:width]
            out += data.rjust(width) if ftype == "N" else data.ljust(width)
    out += b"\x1a"
    with open(path, "wb") as f:
        f.write(out)


def write_cstp(folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "CSTP_现券.csv"), "w", encoding="gb18030", newline="") as f:
        f.write("成交编号,债券代码,卖出方托管账户户名,买入方托管账户户名,券面总额\r\n"
                "C001,220210,稳健一号,成长二号,1000000\r\nC002,019666,成长二号,稳健一号,500000\r\n")
    with open(os.path.join(folder, "CSTP_回购.csv"), "w", encoding="gb18030", newline="") as f:
        f.write("成交编号,卖出方托管账户户名,回购期限,交易金额\r\nR001,稳健一号,7,2000000\r\n")


def write_mask(folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "估值报告_每日.csv"), "w", encoding="gb18030", newline="") as f:
        f.write("产品,托管行,净值\r\n稳健一号,甲银行股份有限公司,1.0234\r\n成长二号,乙公司,0.9876\r\n")
    try:
        import openpyxl
    except ImportError:
        return
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "估值表"
    for row in (["科目", "名称", "市值"], ["1102", "甲银行理财产品", 1000], ["1103", "乙公司债券", 2000]):
        ws.append(row)
    ws.column_dimensions["B"].width = 24
    wb.save(os.path.join(folder, "估值报告_明细.xlsx"))


def main(folder):
    os.makedirs(folder, exist_ok=True)
    day = datetime.date.today().strftime("%Y%m%d")
    write_dbf(os.path.join(folder, "Trealdeal_%s.dbf" % day),
              [("CJRQ", "D", 8, 0), ("CJBH", "C", 10, 0), ("ZQDM", "C", 6, 0), ("ZQMC", "C", 16, 0),
               ("SCDM", "C", 1, 0), ("WTLB", "C", 1, 0), ("CJSL", "N", 12, 0), ("CJJG", "N", 12, 3),
               ("CJJE", "N", 16, 2), ("ZJZH", "C", 12, 0)],
              [[day, "1001", "600000", "浦发银行", "1", "B", "1000", "7.250", "7250.00", "0012345678"],
               [day, "1002", "000001", "平安银行", "2", "S", "500", "11.300", "5650.00", "0012345678"],
               [day, "1003", "600519", "贵州茅台", "1", "B", "100", "1650.000", "165000.00", "0012345678"],
               [day, "1001", "600000", "浦发银行", "1", "B", "1200", "7.250", "8700.00", "0012345678"]])
    write_dbf(os.path.join(folder, "CC_%s.dbf" % day),
              [("ZQDM", "C", 6, 0), ("ZQMC", "C", 16, 0), ("SCDM", "C", 1, 0), ("CCSL", "N", 12, 0),
               ("ZXSZ", "N", 16, 2), ("ZJZH", "C", 12, 0)],
              [["600000", "浦发银行", "1", "3200", "23200.00", "0012345678"],
               ["600519", "贵州茅台", "1", "100", "165000.00", "0012345678"]])
    with open(os.path.join(folder, "ZJ_%s.csv" % day), "w", encoding="gb18030", newline="") as f:
        f.write("日期,资金账号,入金,出金\r\n%s,0012345678,100000.00,0\r\n%s,0012345678,0,20000.00\r\n" % (day, day))
    write_other_brokers(os.path.dirname(folder), day)


def write_other_brokers(pb, day):
    """One sample export for each of 讯投, 金证, 财通PTrade and 中金IMS, each in a folder of
    its own beside the 恒生 one (pb/xt, pb/jz, pb/ptrade, pb/ims)."""
    for sub in ("xt", "jz", "ptrade", "ims"):
        os.makedirs(os.path.join(pb, sub), exist_ok=True)
    with open(os.path.join(pb, "xt", "讯投_Trealdeal.csv"), "w", encoding="utf-8-sig", newline="") as f:
        f.write("成交序号,代码,名称,买卖方向,成交数量,成交均价,成交金额,资金账户,市场\r\n"
                "X001,600000,浦发银行,买入,1000,7.25,7250.00,880012,1\r\n")
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "成交"
    for row in (["金证成交回报"], ["业务日期", "证券代码", "证券名称", "成交数量", "成交金额"],
                [day, "600519", "贵州茅台", 100, 165000.0]):
        ws.append(row)
    wb.save(os.path.join(pb, "jz", "金证_成交.xlsx"))
    with open(os.path.join(pb, "ptrade", "Trealdeal_PTrade_%s.csv" % day), "w", encoding="gb18030", newline="") as f:
        f.write("成交日期,成交编号,证券代码,证券名称,委托方向,成交数量,成交价格,成交金额,市场\r\n"
                "%s,P001,000001,平安银行,卖出,500,11.30,5650.00,2\r\n" % day)
    with open(os.path.join(pb, "ims", "IMS_deal.txt"), "w", encoding="gb18030", newline="") as f:
        f.write("成交日期|成交编号|证券代码|成交方向|成交数量|成交价格|成交状态\r\n"
                "%s|I001|600000|BUY|200|7.26|FILLED\r\n%s|I002|600000|SELL|100|7.30|CANCELED\r\n" % (day, day))


if __name__ == "__main__":
    demo = sys.argv[1]
    main(os.path.join(demo, "pb", "in"))
    write_cstp(os.path.join(demo, "cstp", "in"))
    write_mask(os.path.join(demo, "mask", "in"))
