# Reads a workbook with openpyxl and prints what it sees in the form of read_cells.js
# (see there): one line per non-empty cell, formulas with their stored values, then the
# merged ranges of each sheet.
#
#   python3 read_cells.py FILE
import datetime
import json
import sys

import openpyxl

try:
    from openpyxl.worksheet.formula import ArrayFormula
except ImportError:  # before openpyxl 3.1 an array formula reads as its text
    ArrayFormula = ()

EPOCH = datetime.datetime(1899, 12, 30)


def number(value):
    if isinstance(value, float) and value.is_integer() and abs(value) < 1e15:
        return str(int(value))
    return repr(value)


def plain(cell, value):
    if value is None:
        return None
    if isinstance(value, bool):
        return "b " + ("true" if value else "false")
    if isinstance(value, datetime.datetime):
        return "n " + number((value - EPOCH) / datetime.timedelta(days=1))
    if isinstance(value, datetime.date):
        return "n " + number(float((value - EPOCH.date()).days))
    if isinstance(value, (int, float)):
        return "n " + number(value)
    if cell.data_type == "e":
        return "e " + value
    return "s " + json.dumps(value, ensure_ascii=False)


def main(path):
    formulas = openpyxl.load_workbook(path)
    values = openpyxl.load_workbook(path, data_only=True)
    lines = []
    for index, (sheet, cached) in enumerate(zip(formulas.worksheets, values.worksheets), 1):
        lines.append("sheet %d" % index)
        for row in sheet.iter_rows():
            for cell in row:
                value = cell.value
                stored = cached[cell.coordinate]
                if isinstance(value, ArrayFormula):
                    value = value.text
                if isinstance(value, str) and cell.data_type == "f":
                    text = "f %s %s" % (value.lstrip("="), plain(stored, stored.value) or "-")
                else:
                    text = plain(cell, value)
                if text is not None:
                    lines.append("%s %s" % (cell.coordinate, text))
        for merge in sorted(str(r) for r in sheet.merged_cells.ranges):
            lines.append("merge " + merge)
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
