# A table whose template row carries fonts, fills, borders, alignment, wrap and number
# formats on field columns, a constant and a starred formula; the data rows must show
# the template row's format, and the total row below keeps its own.
import sys
import openpyxl
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Items"
thin = Side(style="thin", color="FF000000")
box = Border(left=thin, right=thin, top=thin, bottom=thin)
ws["A1"] = "Items"
ws["A1"].font = Font(bold=True, size=14)
ws["A2"] = "<#table:ITEM>"
ws["F2"] = "<#/table>"
ws["A3"] = "NAME"
ws["A3"].font = Font(bold=True, italic=True, color="FFC00000")
ws["A3"].fill = PatternFill("solid", fgColor="FFFFFF00")
ws["A3"].border = box
ws["B3"] = "QTY"
ws["B3"].number_format = "0"
ws["B3"].alignment = Alignment(horizontal="center")
ws["B3"].border = box
ws["C3"] = "PRICE"
ws["C3"].number_format = "#,##0.00"
ws["C3"].fill = PatternFill("solid", fgColor="FFDDEBF7")
ws["D3"] = "NOTE"
ws["D3"].alignment = Alignment(wrap_text=True, vertical="top")
ws["E3"] = "*=B2*C2"
ws["E3"].number_format = "0.00"
ws["E3"].font = Font(bold=True)
ws["F3"] = "each"
ws["F3"].font = Font(italic=True)
ws["A4"] = "Total"
ws["A4"].font = Font(bold=True)
ws["E4"] = "=SUM(E3:E3)"
ws["E4"].number_format = "0.00"
ws["E4"].border = Border(top=Side(style="double"))

# One record: the template row is the only data row.
one = wb.create_sheet("One")
one["A1"] = "<#table:ONE>"
one["B1"] = "<#/table>"
one["A2"] = "NAME"
one["A2"].font = Font(bold=True, color="FF0070C0")
one["A2"].border = box
one["B2"] = "QTY"
one["B2"].number_format = "0.0"
one["B2"].fill = PatternFill("solid", fgColor="FFE2EFDA")
wb.save(sys.argv[1])
