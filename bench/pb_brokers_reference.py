"""The 讯投, 金证, 中金IMS and 财通PTrade conversions in plain Python, for comparison: the same filter,
mapping and output as the benchmark's tasks (csv, openpyxl read-only).

Usage: pb_brokers_reference.py xt|jz|ims|ptrade INPUT OUTPUT
"""
import csv
import datetime
import sys

TODAY = datetime.date.today().strftime("%Y%m%d")
XT_MAP = [("资金账号", ["资金账号", "资金账户", "账号"]), ("证券代码", ["证券代码", "代码"]), ("证券名称", ["证券名称", "名称"]),
          ("成交数量", ["成交数量"]), ("成交金额", ["成交金额"]), ("成交日期", ["成交日期", "日期"])]
IMS_COLUMNS = ["成交编号", "证券代码", "成交方向", "成交数量", "成交状态"]
IMS_SIDE = {"buy": "证券买入", "sell": "证券卖出"}
PTRADE_COLUMNS = ["成交日期", "证券代码", "证券名称", "委托方向", "成交数量", "成交价格", "成交金额", "资金账号"]


def xt(src, dst):
    with open(src, encoding="gb18030", newline="") as f, open(dst, "w", encoding="gb18030", newline="") as out:
        w = csv.writer(out, lineterminator="\r\n")
        w.writerow([k for k, _ in XT_MAP])
        for rec in csv.DictReader(f):
            if rec.get("市场") != "1":
                continue
            for key, cands in XT_MAP:
                for c in cands:
                    if c in rec:
                        rec[key] = rec[c]
                        break
            if not rec.get("成交日期"):
                rec["成交日期"] = TODAY
            w.writerow([rec.get(k, "") for k, _ in XT_MAP])


def jz(src, dst):
    import openpyxl
    ws = openpyxl.load_workbook(src, read_only=True).worksheets[0]
    titles, records = None, []
    for row in ws.iter_rows(values_only=True):
        cells = ["" if v is None else (repr(float(v)) if isinstance(v, (int, float)) else str(v)) for v in row]
        if "业务日期" in cells:
            titles = cells
            continue
        if titles is None:
            continue
        rec = dict(zip(titles, cells))
        if rec.get("业务日期") == TODAY and rec.get("市场") == "1":
            records.append(rec)
    with open(dst, "w", encoding="gb18030", newline="") as out:
        w = csv.writer(out, lineterminator="\r\n")
        w.writerow(titles)
        for rec in records:
            w.writerow([rec.get(t, "") for t in titles])


def ims(src, dst):
    with open(src, encoding="gb18030") as f, open(dst, "w", encoding="gb18030", newline="") as out:
        w = csv.writer(out, lineterminator="\r\n")
        names = f.readline().rstrip("\r\n").split("|")
        w.writerow(IMS_COLUMNS)
        for line in f:
            rec = dict(zip(names, line.rstrip("\r\n").split("|")))
            if not rec.get("成交状态") or rec["成交状态"] == "CANCELED" or rec.get("市场") != "1":
                continue
            rec["成交方向"] = IMS_SIDE.get(rec["成交方向"].lower(), rec["成交方向"])
            w.writerow([rec.get(c, "") for c in IMS_COLUMNS])


def ptrade(src, dst):
    with open(src, encoding="gb18030", newline="") as f, open(dst, "w", encoding="gb18030", newline="") as out:
        w = csv.writer(out, lineterminator="\r\n")
        w.writerow(PTRADE_COLUMNS)
        for rec in csv.DictReader(f):
            if rec.get("市场") == "1":
                w.writerow([rec.get(c, "") for c in PTRADE_COLUMNS])


if __name__ == "__main__":
    {"xt": xt, "jz": jz, "ims": ims, "ptrade": ptrade}[sys.argv[1]](sys.argv[2], sys.argv[3])
