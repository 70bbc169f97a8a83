# A block whose rows a merged range crosses: its copies would cut the range, so the run
# is refused with the sheet and cell before anything moves.
import sys
import openpyxl

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Orders"
ws["A2"] = "<#each:ORDERS>"
ws["C2"] = "<#/each>"
ws["A3"] = "<#ORDERS.NO>"
ws["B3"] = "<#ORDERS.CUST>"
ws.merge_cells("B3:C4")
ws["A4"] = "<#/each>"
wb.save(sys.argv[1])
