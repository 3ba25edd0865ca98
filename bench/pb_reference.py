"""The same 恒生 Trealdeal conversion in plain Python (dbfread + csv), for comparison.

Usage: pb_reference.py INPUT.dbf OUTPUT.csv
"""
import csv
import sys

from dbfread import DBF

MARKET = {"1": "上交所", "2": "深交所"}
BUSINESS = {"1:b": "证券买入", "1:s": "证券卖出", "2:b": "证券买入", "2:s": "证券卖出", "1:*": "其他", "2:*": "其他"}
COLUMNS = ["成交日期", "cjbh", "证券代码", "证券名称", "交易市场", "业务名称", "成交数量", "成交价格", "成交金额", "资金账号"]
ACCEPTED = {"SCDM": {"1", "2"}}


def text(v):
    if v is None:
        return None
    if hasattr(v, "isoformat"):
        return v.isoformat()
    return str(v)


def main(src, dst):
    results = {}
    for rec in DBF(src, encoding="gb18030", char_decode_errors="strict"):
        if not all(text(rec.get(k)) in vals for k, vals in ACCEPTED.items()):
            continue
        market = text(rec["SCDM"])
        pair = "%s:%s" % (market, text(rec["WTLB"]))
        business = BUSINESS.get(pair.lower(), BUSINESS.get((market + ":*").lower(), pair))
        row = [text(rec["CJRQ"]), text(rec["CJBH"]), text(rec["ZQDM"]), text(rec["ZQMC"]),
               MARKET.get(market.lower(), market), business, text(rec["CJSL"]), text(rec["CJJG"]),
               text(rec["CJJE"]), text(rec["ZJZH"])]
        results[text(rec["CJBH"])] = row
    with open(dst, "w", newline="", encoding="gb18030", errors="ignore") as f:
        w = csv.writer(f, lineterminator="\r\n")
        w.writerow(COLUMNS)
        w.writerows(results.values())


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
