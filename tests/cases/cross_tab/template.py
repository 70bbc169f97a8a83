# A cross-tab: months across (a columns block over MONTHS, which names the fields of
# SALES), products down (a table of SALES whose template row crosses the block), a total
# column and a total row, with what an author puts around one: formats and widths on the
# template column, a conditional format and a validation over the amounts, a defined name
# and a chart over the total row, and a formula on another sheet that reads the grand
# total.
import sys

import openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.formatting.rule import CellIsRule
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Sales"
thin = Side(style="thin", color="FF000000")
ws["A1"] = "Sales by month"
ws["A1"].font = Font(bold=True, size=14)
ws["A2"] = "Product"
ws["B2"] = "<#columns:MONTHS>"
ws["C2"] = "NAME"
ws["C2"].font = Font(bold=True)
ws["C2"].fill = PatternFill("solid", fgColor="FFDDEBF7")
ws["C2"].alignment = Alignment(horizontal="center")
ws["D2"] = "Total"
ws["D2"].font = Font(bold=True)
ws["A3"] = "<#table:SALES>"
ws["A4"] = "PRODUCT"
ws["C4"] = "MONTH"
ws["C4"].number_format = "#,##0"
ws["C4"].border = Border(left=thin, right=thin)
ws["D4"] = "=SUM(C4:C4)"
ws["D4"].number_format = "#,##0"
ws["D4"].font = Font(bold=True)
ws["A5"] = "Total"
ws["A5"].font = Font(bold=True)
ws["C5"] = "=SUM(C4:C4)"
ws["C5"].number_format = "#,##0"
ws["C5"].font = Font(bold=True)
ws["D5"] = "=SUM(D4:D4)"
ws["D5"].number_format = "#,##0"
ws["D5"].font = Font(bold=True)
ws["B6"] = "<#/columns>"
ws.column_dimensions["A"].width = 16
ws.column_dimensions["B"].width = 3
ws.column_dimensions["C"].width = 10
ws.column_dimensions["D"].width = 12
ws.conditional_formatting.add(
    "C4", CellIsRule(operator="greaterThan", formula=["350"], font=Font(color="FFC00000")))
amounts = DataValidation(type="whole", operator="greaterThanOrEqual", formula1="0")
ws.add_data_validation(amounts)
amounts.add("C4")
wb.defined_names.append(DefinedName("MonthTotals", attr_text="Sales!$C$5:$C$5"))
chart = BarChart()
chart.add_data(Reference(ws, min_col=3, min_row=5, max_row=5))
ws.add_chart(chart, "A8")

summary = wb.create_sheet("Summary")
summary["A1"] = "Year"
summary["B1"] = "=Sales!D5"
summary["A2"] = "Best month"
summary["B2"] = "=MAX(MonthTotals)"
wb.save(sys.argv[1])
