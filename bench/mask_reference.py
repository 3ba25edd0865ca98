"""The same workbook masking in plain Python with openpyxl, for comparison.

Usage: mask_reference.py INPUT.xlsx OUTPUT.xlsx WORD [WORD...]
"""
import sys

import openpyxl


def main(src, dst, words):
    wb = openpyxl.load_workbook(src)
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for cell in row:
                if isinstance(cell.value, str):
                    v = cell.value
                    for w in words:
                        if w:
                            v = v.replace(w, "")
                    cell.value = v
    wb.save(dst)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
