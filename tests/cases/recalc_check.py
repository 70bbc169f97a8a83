# The cells of recalc.txt of each case, as LibreOffice shows them once it has recalculated
# every formula of the report on opening it (a profile whose Open XML loading always
# recalculates), so that a total is checked against LibreOffice's own arithmetic, not
# the value the report carries.
#   python3 recalc_check.py SOFFICE SCRATCH CASES_DIR WORK CASE...
# Exits non-zero, listing the cells, when a cell shows something else.
import csv
import glob
import os
import re
import subprocess
import sys

soffice, scratch, cases_dir, work = sys.argv[1:5]
cases = [c for c in sys.argv[5:] if os.path.exists(os.path.join(cases_dir, c, "recalc.txt"))]
if not cases:
    sys.exit(0)
profile = os.path.join(scratch, "recalc-profile")
os.makedirs(os.path.join(profile, "user"), exist_ok=True)
with open(os.path.join(profile, "user", "registrymodifications.xcu"), "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<oor:items xmlns:oor="http://openoffice.org/2001/registry" '
            'xmlns:xs="http://www.w3.org/2001/XMLSchema" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n'
            '<item oor:path="/org.openoffice.Office.Calc/Formula/Load">'
            '<prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>\n'
            '</oor:items>\n')
out = os.path.join(scratch, "recalc-csv")
os.makedirs(out, exist_ok=True)
files = []
for case in cases:
    report = os.path.join(work, case, "report.xlsx")
    if os.path.exists(report):
        copy = os.path.join(scratch, "recalc-" + case + ".xlsx")
        with open(report, "rb") as src, open(copy, "wb") as dst:
            dst.write(src.read())
        files.append(copy)
subprocess.run([soffice, "-env:UserInstallation=file://" + profile, "--headless", "--convert-to",
                "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1",
                "--outdir", out] + files, check=True, stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL, timeout=240)


def column_index(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n - 1


wrong = []
for case in cases:
    for line in open(os.path.join(cases_dir, case, "recalc.txt"), encoding="utf-8"):
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        ref, _, want = line.partition(" ")
        sheet, _, cell = ref.partition("!")
        m = re.fullmatch(r"([A-Z]+)([0-9]+)", cell)
        matches = glob.glob(os.path.join(out, "recalc-%s-%s.csv" % (case, sheet)))
        if not m or not matches:
            wrong.append("%s: %s: no such sheet or cell in what LibreOffice read" % (case, ref))
            continue
        rows = list(csv.reader(open(matches[0], encoding="utf-8")))
        r, c = int(m.group(2)) - 1, column_index(m.group(1))
        got = rows[r][c] if r < len(rows) and c < len(rows[r]) else ""
        if got != want:
            wrong.append("%s: %s shows %r after LibreOffice's recalculation, expected %r"
                         % (case, ref, got, want))
for w in wrong:
    print(w)
sys.exit(1 if wrong else 0)
