# Nulls in a table's field columns, numeric and text, with formulas on them, beside the
# same nulls through field tags: a null gives an empty cell in both, so the formulas
# compute as on an empty cell.
import sys
import openpyxl
from openpyxl.styles import Alignment

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Table"
ws["A1"] = "<#table:ROWS>"
ws["F1"] = "<#/table>"
ws["A2"] = "NAME"
ws["B2"] = "QTY"
ws["B2"].number_format = "0"
ws["C2"] = "NOTE"
ws["C2"].alignment = Alignment(wrap_text=True)
ws["D2"] = "*=B1*2"
ws["E2"] = "*=ISBLANK(B1)"
ws["F2"] = "*=LEN(C1)"
ws["A3"] = "Total"
ws["B3"] = "=SUM(B2:B2)"
ws["D3"] = "=SUM(D2:D2)"
tags = wb.create_sheet("Tags")
tags["A1"] = "<#NULLS.QTY>"
tags["B1"] = "=A1*2"
tags["C1"] = "=ISBLANK(A1)"
tags["A2"] = "<#NULLS.NOTE>"
tags["B2"] = "=LEN(A2)"
wb.save(sys.argv[1])
