# Master and detail with a page per order: each order a block with its header, its lines
# as a table filtered by the order's number, a total under the lines that covers that
# order's rows only; a total of all orders below the block; a page break after every
# order but the last. Order 1002 has no lines.
import sys
import openpyxl
from openpyxl.styles import Font

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Orders"
ws["A1"] = "Orders"
ws["A1"].font = Font(bold=True)
ws["A2"] = "<#each:ORDERS> PAGEBREAK"
ws["E2"] = "<#/each>"
ws["A3"] = "Order <#ORDERS.NO> for <#ORDERS.CUST>"
ws["A3"].font = Font(bold=True)
ws["D3"] = "<#ORDERS.DAY>"
ws["D3"].number_format = "dd.mm.yyyy"
ws["A4"] = "<#table:LINES>FILTER=ORDER_NO=<#ORDERS.NO>"
ws["A5"] = "ITEM"
ws["B5"] = "QTY"
ws["C5"] = "PRICE"
ws["C5"].number_format = "0.00"
ws["D5"] = "*=B4*C4"
ws["D5"].number_format = "#,##0.00"
ws["A6"] = "Total"
ws["E6"] = "=SUM(D5:D5)"
ws["E6"].number_format = "#,##0.00"
ws["A7"] = "<#/each>"
ws["A8"] = "All orders"
ws["E8"] = "=SUM(E6:E6)"
ws["E8"].number_format = "#,##0.00"
ws["A9"] = "end"
wb.save(sys.argv[1])
