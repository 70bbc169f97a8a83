"""Makes the table template whose report is compared with LibreOffice's own edit.

python3 make_template.py OUT.xlsx PICTURE.png

The table's template row carries every kind of format an author gives one (font, fill,
border, alignment, wrap, number formats, a merge); below the table stand a total, a row
height, a manual page break, a hidden row, a picture and a print area, and another sheet
holds a formula and a conditional format that refer into the table.
"""
import sys

from openpyxl import Workbook
from openpyxl.drawing.image import Image
from openpyxl.formatting.rule import FormulaRule
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side
from openpyxl.worksheet.pagebreak import Break

out, picture = sys.argv[1], sys.argv[2]
wb = Workbook()
ws = wb.active
ws.title = "Report"
thin = Side(style="thin", color="FF000000")
box = Border(left=thin, right=thin, top=thin, bottom=thin)
yellow = PatternFill("solid", fgColor="FFFFFF00")

ws["A1"] = "Orders"
ws["A1"].font = Font(bold=True, size=14)
ws["B3"] = "<#table:ORDERS>"
ws["G3"] = "<#/table>"
template = {
    "B4": ("NO", dict(font=Font(bold=True), fill=yellow, border=box,
                      alignment=Alignment(horizontal="center"), number_format="0")),
    "C4": ("NAME", dict(font=Font(italic=True, color="FFC00000"), border=box,
                        alignment=Alignment(wrap_text=True, vertical="top"))),
    "E4": ("QTY", dict(border=box, number_format="0")),
    "F4": ("PRICE", dict(fill=yellow, border=box, number_format="#,##0.00")),
    "G4": ("*=E3*F3", dict(font=Font(bold=True), border=box, number_format="#,##0.00")),
}
for ref, (text, style) in template.items():
    ws[ref] = text
    for name, value in style.items():
        setattr(ws[ref], name, value)
ws["D4"].border = box
ws.merge_cells("C4:D4")

ws["F5"] = "Total"
ws["G5"] = "=SUM(G4:G4)"
ws["G5"].font = Font(bold=True)
ws["G5"].border = Border(top=Side(style="double"))
ws["G5"].number_format = "#,##0.00"
ws.row_dimensions[5].height = 30
ws["B6"] = "Signed:"
ws.merge_cells("B6:D6")
ws.row_breaks.append(Break(id=6))
ws["B7"] = "hidden row"
ws.row_dimensions[7].hidden = True
ws.add_image(Image(picture), "B8")
ws.print_area = "A1:H9"
ws.column_dimensions["C"].width = 18

summary = wb.create_sheet("Summary")
summary["A1"] = "largest"
summary["B1"] = "=MAX(Report!$G$4:$G$4)"
summary.conditional_formatting.add(
    "B1", FormulaRule(formula=["B1>=MAX(Report!$G$4:$G$4)"], font=Font(bold=True)))
wb.save(out)
