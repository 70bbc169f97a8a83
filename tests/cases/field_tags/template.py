# Field tags of two datasets, alone in a cell and inside text, next to a custom tag and
# tags left for the tag event.
import sys
import openpyxl

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Order"
ws["A1"] = "Order <#ORDER.NO> for <#NAME>"
ws["A2"] = "<#ORDER.NO>"
ws["B2"] = "<#order.amount>"
ws["B2"].number_format = "0.00"
ws["C2"] = "<#ORDER.PRICE>"
ws["D2"] = "<#ORDER.DAY>"
ws["D2"].number_format = "yyyy-mm-dd"
ws["E2"] = "<#ORDER.PAID>"
ws["F2"] = "<#ORDER.NOTE>"
ws["G2"] = "<#ORDER.MISSING>"
ws["A3"] = "Paid: <#ORDER.PAID>, note: <#ORDER.NOTE>."
ws["A4"] = "Null amount: [<#ITEM.AMOUNT>]"
ws["B4"] = "<#ITEM.AMOUNT>"
ws["A5"] = "Item <#ITEM.NAME> x <#ITEM.QTY>"
ws["A6"] = "Printed <#NOWDATE> by <#USER>"
ws["A7"] = "Loop <#AGAIN> end"
ws["A8"] = "=\"<#\"&\"ORDER.NO>\""
wb.save(sys.argv[1])
