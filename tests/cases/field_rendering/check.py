# The report as openpyxl and LibreOffice read it: the data's texts are texts, not
# formulas; only the author's custom value is a formula.
import os
import shutil
import subprocess
import sys
import tempfile
import openpyxl

report = sys.argv[1]
ws = openpyxl.load_workbook(report)["Data"]
texts = {
    "A1": "=1+2",
    "A2": "=== heading",
    "A3": "+A1*2",
    "A4": "00123",
    "A5": "TRUE",
    "A6": "1/2/2024",
    "A7": "Sum: =1+2",
    "A8": "=1+2 is text",
    "B5": "line 1\nline 2",
    "B6": "[]",
}
failed = False
for ref, value in texts.items():
    cell = ws[ref]
    if cell.value != value or cell.data_type != "s":
        print("%s: %r (%s), expected the text %r" % (ref, cell.value, cell.data_type, value))
        failed = True
for ref, value in {"B1": 5, "B2": 10.5, "B3": True}.items():
    if ws[ref].value != value:
        print("%s: %r, expected %r" % (ref, ws[ref].value, value))
        failed = True
if ws["B7"].data_type != "f" or ws["B7"].value != "=2*3":
    print("B7: %r (%s), expected the formula =2*3" % (ws["B7"].value, ws["B7"].data_type))
    failed = True

# LibreOffice shows the texts as written: no formula of the data is computed.
if shutil.which("soffice"):
    scratch = tempfile.mkdtemp(prefix="tabulon-case-")
    try:
        subprocess.run(
            ["soffice", "-env:UserInstallation=file://" + os.path.join(scratch, "profile"),
             "--headless", "--convert-to",
             "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false",
             "--outdir", scratch, report],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        name = os.path.splitext(os.path.basename(report))[0] + ".csv"
        with open(os.path.join(scratch, name), encoding="utf-8") as f:
            first = [line.split(",")[0] for line in f.read().split("\n")[:8]]
        if first[:4] != ["=1+2", "=== heading", "+A1*2", "00123"]:
            print("LibreOffice shows", first)
            failed = True
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
sys.exit(1 if failed else 0)
