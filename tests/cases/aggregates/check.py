# Sums and counts arrive as numbers where they fill a whole cell.
import sys
import openpyxl

ws = openpyxl.load_workbook(sys.argv[1])["Totals"]
expect = {"B1": 30.5, "B2": 60, "B3": 3, "B4": "SUM(Alpha)", "B6": 10, "B7": 0,
          "A5": "Total: 30.5 in 3 sales"}
failed = False
for ref, value in expect.items():
    if ws[ref].value != value:
        print("%s: %r, expected %r" % (ref, ws[ref].value, value))
        failed = True
sys.exit(1 if failed else 0)
