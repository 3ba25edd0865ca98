"""What a user would script instead of an EQD task: log in to the swap service, page through
every contract's deals with one requests.Session, title the fields through the answer formats
and the data dictionary, and write one CSV file per customer, currency and contract type.

Usage: eqd_reference.py URL CA_FILE CONFIG_DIR OUT_DIR USER PASSWORD
"""
import csv
import hashlib
import json
import os
import re
import sys

import requests

url, ca_file, config_dir, out_dir, user, password = sys.argv[1:7]
with open(os.path.join(config_dir, "eqd_resp_msg_format.json"), encoding="utf-8") as f:
    titles_of = json.load(f)
with open(os.path.join(config_dir, "eqd_data_dict.json"), encoding="utf-8") as f:
    dictionary = json.load(f)

session = requests.Session()
session.verify = ca_file
session.trust_env = False  # the service on loopback, its CA the one given, whatever the environment names
headers = {"Content-Type": "application/json; charset=UTF-8", "USER_ID": user}
login = session.post(url + "/public/login", data="{}",
                     headers={**headers, "USER_PWD": hashlib.md5(password.encode()).hexdigest(),
                              "SYS_ID": "C", "STATION": "Quellmark test"})
login.raise_for_status()
headers.update({"Authorization": "Bearer " + login.headers["Authorization"], "SYS_ID": "C",
                "STATION": "Quellmark test"})


def text(value):
    if value is None:
        return ""
    if value is True or value is False:
        return "true" if value else "false"
    if isinstance(value, (dict, list)):
        return json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    return value


def records(path, body):
    answer = session.post(url + path, data=json.dumps(body, separators=(",", ":")), headers=headers)
    answer.raise_for_status()
    if not answer.content:
        return []
    # numbers as the service wrote them
    data = json.loads(answer.content.decode("utf-8"), parse_float=str, parse_int=str)
    titles = titles_of.get(path, {})
    out = []
    for record in data.get("RESULTSET") or []:
        if not record:
            continue
        row = {}
        for field, value in record.items():
            if isinstance(value, str):
                names = dictionary.get(field)
                if isinstance(names, dict) and isinstance(names.get(value), str):
                    value = names[value]
            row[titles.get(field, field)] = text(value)
        out.append(row)
    return out


def pages(path, body):
    out = []
    page = 1
    while True:
        got = records(path, {**body, "Page_Size": 256, "Page_Ndx": page})
        out += got
        if len(got) < 256:
            return out
        page += 1


def file_key(contract, customer):
    currencies = dictionary.get("CONTRACT_TYPE_CURRENCY", {})
    types = dictionary.get("CONTRACT_TYPE_MAP", {})
    m = re.match(r"([A-Za-z]+?)(?i:SWAP)\d+(?i:DEF)\d{8}-([^_]*)", contract)
    if m:
        return f"{customer}_{currencies.get(m.group(2), m.group(2))}_{types.get(m.group(1), m.group(1))}"
    return f"{customer}_CNY_"


files = {}
for contract in records("/eqd/public/get_contract_list", {}):
    contract_id = contract.get("合约ID", "")
    if not contract_id:
        continue
    deals = pages("/eqd/public/get_deal_list",
                  {"CONTRACT_ID": contract_id, "CONNECT_FLAG": 0, "MARKET_TYPE": "", "ASSET_TYPE": "",
                   "SECURITY_CODE": "", "TRADE_TYPE": "", "ORDER_ID": ""})
    files.setdefault(file_key(contract_id, contract.get("客户姓名", "")), []).extend(deals)

folder = os.path.join(out_dir, "当日成交")
os.makedirs(folder, exist_ok=True)
for key, rows in files.items():
    if not rows:
        continue
    columns = list(dict.fromkeys(title for row in rows for title in row))
    with open(os.path.join(folder, key + "-当日成交.csv"), "w", encoding="utf-8", newline="") as f:
        writer = csv.DictWriter(f, columns, restval="", lineterminator="\r\n")
        writer.writeheader()
        writer.writerows(rows)
