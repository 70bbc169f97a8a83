# Sales by region and customer: nested groups in the order the values first appear (texts
# without regard to case), a header per group, the customer's sales in a table, a
# subtotal under each customer's rows, a count and sum per region from the group's tags,
# and a grand total over the subtotals below the outer block.
import sys
import openpyxl
from openpyxl.styles import Font

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Sales"
ws["A1"] = "Sales by region"
ws["A2"] = "<#group:SALES.REGION>"
ws["A3"] = "Region <#SALES.REGION>: COUNT(<#SALES.*>) sales"
ws["A3"].font = Font(bold=True)
ws["D3"] = "SUM(<#SALES.AMOUNT>)"
ws["A4"] = "<#group:SALES.CUSTOMER>"
ws["B5"] = "Customer <#SALES.CUSTOMER>"
ws["A6"] = "<#table:SALES>"
ws["B7"] = "CUSTOMER"
ws["C7"] = "AMOUNT"
ws["C7"].number_format = "0.00"
ws["B8"] = "Subtotal"
ws["C8"] = "=SUBTOTAL(9,C7:C7)"
ws["C8"].number_format = "0.00"
ws["C8"].font = Font(italic=True)
ws["A9"] = "<#/group>"
ws["A10"] = "<#/group>"
ws["A11"] = "Grand total"
ws["C11"] = "=SUBTOTAL(9,C3:C9)"
ws["C11"].number_format = "0.00"
wb.save(sys.argv[1])
