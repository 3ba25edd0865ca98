"""Deep masking of valuation tables in plain Python (xlrd + xlwt), for comparison: the same
tree, securities, pool draws with carry-over between dates, and copies with the replaced
securities and the sensitive words removed.

Usage: deep_mask_reference.py FOLDER KEY PRODUCTS BONDS FUNDS WORD
  FOLDER holds in/ (the tables), out/ (the copies) and security_pool.csv (GB18030);
  PRODUCTS is a comma-separated list, "*" after a name marks the genuine one.
"""
import csv
import io
import json
import os
import random
import re
import sys

import xlrd
import xlwt

DATE = re.compile(r"(20\d\d)[-/\\:]?([01]\d)[-/\\:]?([0-3]\d)")


class Table:
    def __init__(self, folder, name):
        self.folder, self.name = folder, name
        m = DATE.search(name)
        self.date = "".join(m.groups()) if m else ""
        self.assets = {}  # subject -> {(code, name): description}
        self.rows = {}  # row -> (subject, (code, name))
        self.titles = []

    def parse(self):
        sheet = xlrd.open_workbook(os.path.join(self.folder, self.name)).sheet_by_index(0)
        nodes = [{"code": "", "name": "", "parent": None, "children": 0, "cs": "", "ns": ""}]
        current = 0
        header = False
        for r in range(sheet.nrows):
            row = sheet.row_values(r)
            if not header:
                if "科目代码" in row:
                    header = True
                    self.titles = row
                continue
            code, name = str(row[0]), str(row[1])
            if not code:
                continue
            at = current
            while at != 0 and not code.startswith(nodes[at]["code"]):
                at = nodes[at]["parent"]
            p = nodes[at]
            cs = code[len(p["code"]):] if at and code != p["code"] and code.startswith(p["code"]) else ""
            ns = (name[len(p["name"]):] if name != p["name"] and name.startswith(p["name"]) else name) if at else ""
            nodes.append({"code": code, "name": name, "parent": at, "children": 0, "cs": cs, "ns": ns, "row": r})
            p["children"] += 1
            current = len(nodes) - 1
        for i in range(1, len(nodes)):
            n = nodes[i]
            if n["children"] or len(n["cs"]) < 4 or "估值增值" in n["name"] or "估增" in n["name"]:
                continue
            path = []
            at = n["parent"]
            while at:
                path.append(nodes[at]["name"])
                at = nodes[at]["parent"]
            path.reverse()
            top = path[0] if path else n["name"]
            key = (n["cs"], n["ns"])
            self.assets.setdefault(top, {}).setdefault(key, "".join(path))
            self.rows[n["row"]] = (top, key)

    def mix(self, amap, words, dest):
        book = xlrd.open_workbook(os.path.join(self.folder, self.name))
        out = xlwt.Workbook(encoding="utf-8")
        for sheet in book.sheets():
            ws = out.add_sheet(sheet.name)
            for r in range(sheet.nrows):
                for c in range(sheet.ncols):
                    v = sheet.cell_value(r, c)
                    if isinstance(v, str):
                        if amap and r in self.rows and c < len(self.titles) and self.titles[c] in ("科目代码", "科目名称"):
                            top, key = self.rows[r]
                            sub = amap.get(top) or (amap.get("债券投资") if top == "应收利息" else None)
                            if sub and key in sub:
                                src = key[0] if self.titles[c] == "科目代码" else key[1]
                                dst = sub[key][0] if self.titles[c] == "科目代码" else sub[key][1]
                                if v.endswith(src):
                                    v = v[: len(v) - len(src)] + dst
                        for w in words:
                            if w:
                                v = v.replace(w, "")
                    if v != "":
                        ws.write(r, c, v)
        out.save(dest)


def load_pool(path):
    with io.open(path, encoding="gb18030") as f:
        rows = list(csv.DictReader(f))
    pool = [(r["证券代码"], r["证券简称"], r.get("到期日期", ""), r.get("交易所", ""), r.get("分类", ""), r.get("科目名称", "")) for r in rows]
    random.shuffle(pool)
    return pool


def choose(pool, description, date, candidates):
    for i, (code, name, due, market, cls, subject) in enumerate(pool):
        if (code, name) in candidates or (due and due < date):
            continue
        if any(part and part not in description for part in (subject, market, cls)):
            continue
        return pool.pop(i)
    return None


def main(folder, key, products, bonds, funds, word):
    counts = [("债券投资", bonds), ("基金投资", funds)]
    inp = os.path.join(folder, "in")
    tables = []
    for name in sorted(os.listdir(inp)):
        if key not in name or name.startswith("~$"):
            continue
        t = Table(inp, name)
        t.parse()
        if t.date and t.assets:
            tables.append(t)
    tables.sort(key=lambda t: t.date)
    pool = load_pool(os.path.join(folder, "security_pool.csv"))
    for product in products.split(","):
        genuine = product.endswith("*")
        product = product.rstrip("*")
        maps = {}
        if not genuine:
            carry = {}
            for t in tables:
                m = {}
                for subject, securities in t.assets.items():
                    n = next((c for k, c in counts if k in subject), 0)
                    if n <= 0:
                        continue
                    m[subject] = {}
                    candidates = []
                    for sec in securities:
                        if n > 0 and sec in carry.get(subject, {}):
                            m[subject][sec] = carry[subject][sec]
                            n -= 1
                        else:
                            candidates.append(sec)
                    random.shuffle(candidates)
                    cset = set(candidates)
                    for sec in candidates:
                        if n <= 0:
                            break
                        got = choose(pool, securities[sec], t.date, cset)
                        if got:
                            m[subject][sec] = (got[0], got[1])
                            n -= 1
                maps[t.date] = m
                carry = m
            with open(os.path.join(folder, product + ".json"), "w", encoding="utf-8") as f:
                json.dump({d: {s: [[list(a), list(b)] for a, b in p.items()] for s, p in m.items()} for d, m in maps.items()}, f)
        for t in tables:
            t.mix(maps.get(t.date), [word], os.path.join(folder, "out", t.name.replace(key, product)))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
