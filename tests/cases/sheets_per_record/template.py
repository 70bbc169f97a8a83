# A sheet per customer: the tab name holds a field tag. The names need mending (":" "/"
# "[" "]", more than 31 characters, a name twice), each copy has its own table of lines,
# a chart over that table, print titles, a local name, a conditional format and a
# validation; the overview sheet refers to the template sheet, so to the first copy.
import sys
import openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.formatting.rule import CellIsRule
from openpyxl.styles import Font, PatternFill
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation

wb = openpyxl.Workbook()
over = wb.active
over.title = "Overview"
over["A1"] = "First customer's total"
over["B1"] = "='Invoice <#CUST.NAME>'!D7"
ws = wb.create_sheet("Invoice <#CUST.NAME>")
ws["A1"] = "Invoice for"
ws["B1"] = "<#CUST.NAME>"
ws["B1"].font = Font(bold=True, size=14)
ws["A2"] = "Customer no."
ws["B2"] = "<#CUST.NO>"
ws["A4"] = "Item"
ws["B4"] = "Qty"
ws["C4"] = "Price"
ws["D4"] = "Amount"
ws["A5"] = "<#table:LINES>FILTER=CUST=<#CUST.NO>"
ws["A6"] = "ITEM"
ws["B6"] = "QTY"
ws["C6"] = "PRICE"
ws["C6"].number_format = "#,##0.00"
ws["D6"] = "*=B5*C5"
ws["D6"].number_format = "#,##0.00"
ws["C7"] = "Total"
ws["D7"] = "=SUM(D6:D6)"
ws["D7"].font = Font(bold=True)
ws["D7"].number_format = "#,##0.00"
ws.column_dimensions["A"].width = 24
ws.row_dimensions[1].height = 24
ws.print_title_rows = "4:4"
ws.conditional_formatting.add(
    "D6:D6", CellIsRule(operator="greaterThan", formula=["100"],
                        fill=PatternFill("solid", fgColor="FFFFC7CE")))
dv = DataValidation(type="whole", operator="greaterThan", formula1="0")
ws.add_data_validation(dv)
dv.add("B6:B6")
wb.defined_names.append(DefinedName("Lines", localSheetId=1,
                                    attr_text="'Invoice <#CUST.NAME>'!$A$6:$D$6"))
chart = BarChart()
chart.title = "Amounts"
chart.add_data(Reference(ws, min_col=4, min_row=6, max_row=6), titles_from_data=False)
chart.set_categories(Reference(ws, min_col=1, min_row=6, max_row=6))
ws.add_chart(chart, "F2")
wb.save(sys.argv[1])
