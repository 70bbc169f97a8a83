# openpyxl reads the report without complaint and sees what was kept.
import sys
import warnings
import openpyxl

with warnings.catch_warnings():
    warnings.simplefilter("error")
    ws = openpyxl.load_workbook(sys.argv[1])["Open"]
expect = {"A1": "Caption", "B3": "kept then", "B4": "%ENDIF", "D3": "then stays",
          "D4": "%ELSE", "D5": "else stays", "A8": "row 9 stays", "A9": "last"}
bad = ["%s: %r" % (ref, ws[ref].value) for ref, value in expect.items() if ws[ref].value != value]
if "A1:C1" not in [str(r) for r in ws.merged_cells.ranges]:
    bad.append("the merge A1:C1 is gone")
print("\n".join(bad))
sys.exit(1 if bad else 0)
