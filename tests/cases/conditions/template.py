# Two conditional blocks: one in cell mode in column B driven by a custom value, one in
# whole-row mode in column A driven by a field; a block whose condition is no number.
import sys
import openpyxl

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Blocks"
rows = [
    ("left 1", "%IF <#SHOW> %THEN", "right 1"),
    ("left 2", "then B2", "right 2"),
    ("left 3", "then B3", "right 3"),
    ("left 4", "%ELSE", "right 4"),
    ("left 5", "else B5", "right 5"),
    ("left 6", "%ENDIF", "right 6"),
    ("left 7", "after B7", "right 7"),
    ("%IF <#CUST.VIP>", None, None),
    ("VIP row", None, "vip"),
    ("%else", None, None),
    ("normal row", None, "normal"),
    ("%endif", None, None),
    ("%IF YES", None, None),
    ("yes row", None, None),
    ("%ELSE", None, None),
    ("no row", None, None),
    ("%ENDIF", None, None),
    ("last", None, "row"),
]
for r, values in enumerate(rows, start=1):
    for c, value in enumerate(values, start=1):
        if value is not None:
            ws.cell(row=r, column=c, value=value)
wb.save(sys.argv[1])
