"""What a user would script instead of a TA task: get a token from the custodian's open API,
page through each interface with one requests.Session, title the fields through the interface
table, and write one CSV file per interface and fund and one workbook per fund, a sheet per
interface (the last interface first).

Usage: ta_reference.py URL CA_FILE API_TABLE OUT_DIR KEY BEGIN END INTERFACE...
"""
import csv
import json
import os
import sys

import openpyxl
import requests

url, ca_file, table_file, out_dir, key, begin, end = sys.argv[1:8]
interfaces = sys.argv[8:]
with open(table_file, encoding="utf-8") as f:
    table = {name: api for group in json.load(f).values() for name, api in group.items()}

session = requests.Session()
session.verify = ca_file
session.trust_env = False  # the service on loopback, its CA the one given, whatever the environment names
login = session.post(url + "/v1/auth/getToken", headers={"consumerAuth": key})
login.raise_for_status()
headers = {"consumerAuth": key, "Authorization": "Bearer " + login.json()["data"]["token"]}


def text(value):
    if value is None:
        return ""
    if value is True or value is False:
        return "true" if value else "false"
    return value


def query(api):
    spec = table[api]
    form = {spec["in_format_fill"]["begin_date"]: begin, spec["in_format_fill"]["end_date"]: end}
    titles = spec.get("out_format") or {}
    records = []
    page = 1
    while True:
        answer = session.post(url + spec["url"], data={**form, "pageSize": 500, "pageNum": page}, headers=headers)
        answer.raise_for_status()
        data = json.loads(answer.content.decode("utf-8"), parse_float=str, parse_int=str)["data"]
        for record in data["list"]:
            row = {}
            for field, value in record.items():
                if field not in titles:
                    continue
                names = titles[field].get("data_dict")
                if value is not None and isinstance(names, dict) and text(value) in names:
                    value = names[text(value)]
                row[titles[field].get("comment", field)] = text(value)
            records.append(row)
        if not data.get("hasNextPage"):
            return records
        page = data["nextPage"]


def columns(rows):
    return list(dict.fromkeys(title for row in rows for title in row))


funds = {}  # fund -> [(interface, rows)]
for api in interfaces:
    records = query(api)
    by_fund = {}
    for row in sorted(records, key=lambda r: r.get("基金代码", "")):
        by_fund.setdefault(row.get("基金代码", ""), []).append(row)
    for fund, rows in by_fund.items():
        os.makedirs(os.path.join(out_dir, api), exist_ok=True)
        with open(os.path.join(out_dir, api, f"-{fund}--{api}.csv"), "w", encoding="utf-8", newline="") as f:
            writer = csv.DictWriter(f, columns(rows), restval="", lineterminator="\r\n")
            writer.writeheader()
            writer.writerows(rows)
        funds.setdefault(fund, []).append((api, rows))

for fund, sheets in funds.items():
    book = openpyxl.Workbook(write_only=True)
    for api, rows in reversed(sheets):
        sheet = book.create_sheet(api)
        names = columns(rows)
        sheet.append(names)
        for row in rows:
            sheet.append([row.get(name, "") for name in names])
    book.create_sheet("Sheet")
    book.save(os.path.join(out_dir, f"-{fund}-.xlsx"))
