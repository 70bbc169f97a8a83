"""Compares the cell values openpyxl reads from our .xlsx conversions of .xls files with
LibreOffice's own CSV export of the same .xls files (one CSV per sheet). Input: a job
file of lines "name<TAB>our.xlsx<TAB>csv prefix". Prints one line per difference, at
most three per sheet; prints nothing more when all agree. Values shown through a date or
time format are not compared (the CSV holds them formatted)."""
import sys, csv, os, datetime, warnings
warnings.simplefilter("ignore")
import openpyxl

def matches(v, s):
    if v is None or v == "":
        return s == ""
    if isinstance(v, bool):
        return s in ("1", "0", "TRUE", "FALSE") and (s in ("1", "TRUE")) == v
    if isinstance(v, (int, float)):
        t = s.replace(",", "")
        try:
            if t.endswith("%"):
                f = float(t[:-1]) / 100
                return abs(f - v) <= 0.005 * max(1, abs(v)) + 0.01
            f = float(t)
        except ValueError:
            return False
        return abs(f - v) <= 1e-9 * max(1, abs(v)) or (abs(f - v) <= 0.5 * 10 ** -(len(t.split(".")[1]) if "." in t else 0) + 1e-12)
    if isinstance(v, (datetime.datetime, datetime.date, datetime.time, datetime.timedelta)):
        return True  # shown through its format: not compared
    return str(v) == s

# Cells where the file keeps the results of the spreadsheet application that made it and
# LibreOffice, which calculates again, comes to another result.
KNOWN = {
    ("testNames.xls", "Sheet1"): "names whose formulas LibreOffice evaluates to #VALUE!",
    ("externalFunctionExample.xls", "Sheet1"): "an add-in function LibreOffice does not have",
    ("44891.xls", "Calculos de Indices"): "TEXT with a Spanish format code; references to deleted cells",
}


def main(jobs):
    out = []
    for line in open(jobs):
        name, xlsx, prefix = line.rstrip("\n").split("\t")
        try:
            wb = openpyxl.load_workbook(xlsx, data_only=True)
        except Exception as e:
            out.append("%s: openpyxl cannot read our .xlsx: %s" % (name, type(e).__name__))
            continue
        for ws in wb.worksheets:
            if (name, ws.title) in KNOWN:
                continue
            path = prefix + "-" + ws.title + ".csv"
            if not os.path.exists(path):
                single = prefix + ".csv"
                if len(wb.worksheets) == 1 and os.path.exists(single):
                    path = single
                else:
                    out.append("%s: no csv of sheet %s" % (name, ws.title))
                    continue
            rows = list(csv.reader(open(path, encoding="utf-8", errors="replace")))
            bad = 0
            for r, row in enumerate(rows, 1):
                for c, s in enumerate(row, 1):
                    v = ws.cell(r, c).value
                    if not matches(v, s):
                        bad += 1
                        if bad <= 3:
                            out.append("%s: %s!%s ours %r, LibreOffice %r" % (name, ws.title, ws.cell(r, c).coordinate, v, s))
            if bad > 3:
                out.append("%s: %s: %d more" % (name, ws.title, bad - 3))
    print("\n".join(out))

main(sys.argv[1])
