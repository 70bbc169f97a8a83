# Twelve months and four products: the tag column B goes and eleven columns come in right
# of the template column, so what stood in D (the total column) stands in N, and every
# range that ended on the template column ends on the last month (M); then the table's
# tag row goes and three rows come in under its template row, so the total row stands
# on row 7. LibreOffice, told to recalculate on load, must give the same totals.
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

import openpyxl

path = sys.argv[1]
wb = openpyxl.load_workbook(path)
ws = wb["Sales"]
problems = []


def expect(what, got, want):
    if got != want:
        problems.append("%s: %r, expected %r" % (what, got, want))


def width(column):
    for d in ws.column_dimensions.values():
        if d.min <= column <= d.max:
            return d.width
    return None


expect("total column", ws["N3"].value, "=SUM(B3:M3)")
expect("total row", ws["M7"].value, "=SUM(M3:M6)")
expect("corner", ws["N7"].value, "=SUM(N3:N6)")
expect("widths", [width(c) for c in range(1, 15)], [16] + [10] * 12 + [12])
expect("defined name", wb.defined_names["MonthTotals"].attr_text, "Sales!$B$7:$M$7")
expect("conditional format", [str(r.sqref) for r in ws.conditional_formatting], ["B3:M6"])
expect("validation", [str(v.sqref) for v in ws.data_validations.dataValidation], ["B3:M6"])
expect("chart row", [c.anchor._from.row + 1 for c in ws._charts], [10])
with zipfile.ZipFile(path) as z:
    chart_xml = z.read(next(n for n in z.namelist() if n.startswith("xl/charts/chart"))).decode()
expect("chart series", "Sales!$B$7:$M$7" in chart_xml or "'Sales'!$B$7:$M$7" in chart_xml, True)
expect("summary", wb["Summary"]["B1"].value, "=Sales!N7")

soffice = shutil.which("soffice")
if soffice:
    scratch = tempfile.mkdtemp(prefix="tabulon-cross-tab-")
    try:
        user = os.path.join(scratch, "profile", "user")
        os.makedirs(user)
        with open(os.path.join(user, "registrymodifications.xcu"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                    '<oor:items xmlns:oor="http://openoffice.org/2001/registry" '
                    'xmlns:xs="http://www.w3.org/2001/XMLSchema" '
                    'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n'
                    '<item oor:path="/org.openoffice.Office.Calc/Formula/Load">'
                    '<prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop>'
                    '</item>\n</oor:items>\n')
        subprocess.run([soffice, "-env:UserInstallation=file://" + os.path.join(scratch, "profile"),
                        "--headless", "--convert-to",
                        "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,"
                        "false,-1", "--outdir", scratch, path],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=100)
        stem = os.path.splitext(os.path.basename(path))[0]
        with open(os.path.join(scratch, stem + "-Sales.csv"), newline="") as f:
            rows = list(csv.reader(f))
        with open(os.path.join(scratch, stem + "-Summary.csv"), newline="") as f:
            summary = list(csv.reader(f))
        expect("LibreOffice months", rows[1][1:14], ["Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
                                                     "Total"])
        expect("LibreOffice total column", [r[13] for r in rows[2:7]],
               ["7800", "3132", "1974", "582", "13488"])
        expect("LibreOffice total row", rows[6][1:3] + rows[6][12:13], ["178", "350", "2070"])
        expect("LibreOffice summary", [r[1] for r in summary[:2]], ["13488", "2070"])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
