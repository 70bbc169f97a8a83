# A table whose template row holds a merged field cell (B2:C2) and a merged constant
# (E2:F2), filled with 0, 1, 2 and 50 records, one sheet each: every data row gets the
# template row's merges and formats, and a merged note below moves with the cells.
import sys
import openpyxl
from openpyxl.styles import Alignment, Border, Font, Side

wb = openpyxl.Workbook()
thin = Side(style="thin")
box = Border(left=thin, right=thin, top=thin, bottom=thin)
for index, name in enumerate(["NONE", "ONE", "TWO", "FIFTY"]):
    ws = wb.active if index == 0 else wb.create_sheet()
    ws.title = name.title()
    ws["A1"] = "<#table:" + name + ">"
    ws["F1"] = "<#/table>"
    ws["A2"] = "NO"
    ws["B2"] = "NAME"
    ws["B2"].font = Font(bold=True)
    ws["B2"].border = box
    ws["C2"].border = box
    ws.merge_cells("B2:C2")
    ws["D2"] = "QTY"
    ws["D2"].number_format = "0.00"
    ws["E2"] = "pcs"
    ws["E2"].alignment = Alignment(horizontal="center")
    ws.merge_cells("E2:F2")
    ws["A3"] = "Total"
    ws["D3"] = "=SUM(D2:D2)"
    ws["A5"] = "note below"
    ws.merge_cells("A5:B5")
wb.save(sys.argv[1])
