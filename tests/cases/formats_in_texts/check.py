# The report as two other readers read it: openpyxl sees texts where a formatted tag stood
# inside a text, and typed values with the tag's code where it stood alone; LibreOffice,
# where it is installed, shows every cell as the report's own dump does.
import csv
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

import openpyxl

report = sys.argv[1]
ws = openpyxl.load_workbook(report)["Invoice"]
failed = False


def fail(message):
    global failed
    print(message)
    failed = True


shown = {
    "A1": "Invoice 01017 of 5 March 2024",
    "A2": "Total: 1,234.50 EUR",
    "A3": "1,234.50 EUR",
    "A4": "2024-03-05",
    "A5": "Balance: (250.76)",
    "A6": "Zero: nil",
    "A7": "Paid 06.03.2024 14:30",
    "A8": "Due 04.04.2024 at 5.0% a month",
    "A9": "5.00%",
    "A10": "Note: [see terms]",
    "A11": "Nothing: []",
    "A12": "In red: -250.8",
    "A13": "-1235",
    "A14": "1234.50 ",
    "A15": "1235 = 1234.5",
    "A16": "",
}
typed = {
    "A3": (1234.5, '#,##0.00" EUR"'),
    "A4": (datetime.datetime(2024, 3, 5), "yyyy-mm-dd"),
    "A9": (0.05, "0.00%"),
    "A16": (None, "0.00"),
}
for ref, text in shown.items():
    cell = ws[ref]
    if ref in typed:
        value, code = typed[ref]
        if cell.value != value or cell.number_format != code:
            fail("%s: %r %r, expected %r %r" % (ref, cell.value, cell.number_format, value, code))
    elif cell.value != text:
        fail("%s: %r, expected the text %r" % (ref, cell.value, text))

soffice = shutil.which("soffice")
if soffice is None:
    print("LibreOffice part skipped: soffice is not installed")
else:
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(
            [soffice, "-env:UserInstallation=file://" + os.path.join(work, "profile"),
             "--headless", "--convert-to",
             "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false",
             "--outdir", work, report],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
        name = os.path.splitext(os.path.basename(report))[0] + ".csv"
        with open(os.path.join(work, name), encoding="utf-8", newline="") as f:
            rows = list(csv.reader(f))
        for ref, text in shown.items():
            row = int(ref[1:]) - 1
            got = rows[row][0] if row < len(rows) and rows[row] else ""
            if got != text:
                fail("LibreOffice shows %s as %r, expected %r" % (ref, got, text))
sys.exit(1 if failed else 0)
