# A table with everything an author puts below and beside one: a total, a signature line
# with a manual page break under it, a hidden row, a picture and a chart of the amounts,
# an Excel table (list object) over the header and template rows, a pivot table on
# another sheet whose source ends on the template row, and a sheet whose formula and
# conditional format refer into the table.
import sys

import openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.drawing.image import Image
from openpyxl.formatting.rule import FormulaRule
from openpyxl.pivot.cache import CacheDefinition, CacheField, CacheSource, SharedItems, WorksheetSource
from openpyxl.pivot.table import (DataField, Location, PivotField, RowColField, RowColItem,
                                  TableDefinition)
from openpyxl.styles import Font
from openpyxl.worksheet.pagebreak import Break
from openpyxl.worksheet.table import Table
from PIL import Image as PilImage

out = sys.argv[1]
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Report"
ws["A1"] = "Orders"
for col, caption in zip("BCDEFG", ["No", "Name", "Note", "Qty", "Price", "Amount"]):
    ws[col + "2"] = caption
ws["B3"] = "<#table:ORDERS>"
ws["G3"] = "<#/table>"
for col, text in zip("BCDEFG", ["NO", "NAME", "-", "QTY", "PRICE", "*=E3*F3"]):
    ws[col + "4"] = text
ws["F5"] = "Total"
ws["G5"] = "=SUM(G4:G4)"
ws["B6"] = "Signed:"
ws.row_breaks.append(Break(id=6))
ws["B7"] = "hidden"
ws.row_dimensions[7].hidden = True
ws.add_table(Table(displayName="OrderList", ref="B2:G4"))

picture = out + ".png"
PilImage.new("RGB", (40, 30), (20, 90, 200)).save(picture)
ws.add_image(Image(picture), "B8")
chart = BarChart()
chart.add_data(Reference(ws, min_col=7, min_row=4, max_row=4))
ws.add_chart(chart, "E8")

summary = wb.create_sheet("Summary")
summary["A1"] = "largest"
summary["B1"] = "=MAX(Report!$G$4:$G$4)"
summary.conditional_formatting.add(
    "B1", FormulaRule(formula=["B1>=MAX(Report!$G$4:$G$4)"], font=Font(bold=True)))

pivot_sheet = wb.create_sheet("Pivot")
names = ["No", "Name", "Note", "Qty", "Price", "Amount"]
cache = CacheDefinition(
    cacheSource=CacheSource(type="worksheet", worksheetSource=WorksheetSource(ref="B2:G4", sheet="Report")),
    cacheFields=[CacheField(name=n, sharedItems=SharedItems()) for n in names],
    refreshOnLoad=True, recordCount=0)
table = TableDefinition(
    name="ByName", cacheId=1, dataCaption="Values", updatedVersion=6, minRefreshableVersion=3,
    createdVersion=6, outline=True, outlineData=True,
    location=Location(ref="A3:B4", firstHeaderRow=1, firstDataRow=1, firstDataCol=1),
    pivotFields=[PivotField(showAll=False) for _ in names[:1]]
    + [PivotField(axis="axisRow", showAll=False)]
    + [PivotField(showAll=False) for _ in names[2:5]]
    + [PivotField(dataField=True, showAll=False)],
    rowFields=[RowColField(x=1)], rowItems=[RowColItem(t="grand", x=[0])], colItems=[RowColItem()],
    dataFields=[DataField(name="Sum of Amount", fld=5, baseField=0, baseItem=0)])
table.cache = cache
pivot_sheet._pivots.append(table)
pivot_sheet["A3"] = "Row Labels"
pivot_sheet["B3"] = "Sum of Amount"
wb.save(out)
