# The kept rows as openpyxl reads them.
import sys
import openpyxl

ws = openpyxl.load_workbook(sys.argv[1])["Blocks"]
got = [[c.value for c in row] for row in ws.iter_rows(min_row=1, max_row=ws.max_row, max_col=3)]
expect = [
    ["left 1", "then B2", "right 1"],
    ["left 2", "then B3", "right 2"],
    ["left 3", "after B7", "right 3"],
    ["left 4", None, "right 4"],
    ["left 5", None, "right 5"],
    ["left 6", None, "right 6"],
    ["left 7", None, "right 7"],
    ["normal row", None, "normal"],
    ["no row", None, None],
    ["last", None, "row"],
]
if got[:len(expect)] != expect or any(any(v is not None for v in row) for row in got[len(expect):]):
    print("rows:", got)
    sys.exit(1)
