"""The same legacy-workbook masking in plain Python with xlrd and xlwt, for comparison.

Usage: mask_reference_xls.py INPUT.xls OUTPUT.xls WORD [WORD...]
"""
import sys

import xlrd
import xlwt


def main(src, dst, words):
    book = xlrd.open_workbook(src)
    out = xlwt.Workbook(encoding="utf-8")
    for sheet in book.sheets():
        ws = out.add_sheet(sheet.name)
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                v = sheet.cell_value(r, c)
                if isinstance(v, str):
                    for w in words:
                        if w:
                            v = v.replace(w, "")
                if v != "":
                    ws.write(r, c, v)
    out.save(dst)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
