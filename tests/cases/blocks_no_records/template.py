# A block over a dataset without records: the block and its marker rows go, the rows
# below move up, and a formula below that reached above the block keeps its cells.
import sys
import openpyxl

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Orders"
ws["A1"] = "Orders"
ws["B1"] = 7
ws["A2"] = "<#each:ORDERS>"
ws["A3"] = "Order <#ORDERS.NO> for <#ORDERS.CUST>"
ws["A4"] = "<#/each>"
ws["A5"] = "No more orders"
ws["B5"] = "=B1*2"
ws["D3"] = "beside"
wb.save(sys.argv[1])
