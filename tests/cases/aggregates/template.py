# SUM and COUNT tags of a dataset beside its field tags; a SUM of a text field and the
# tags of a dataset without records.
import sys
import openpyxl

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Totals"
ws["A1"] = "Sum of amounts"
ws["B1"] = "SUM(<#SALES.AMOUNT>)"
ws["A2"] = "Sum of ids"
ws["B2"] = "SUM(<#sales.id>)"
ws["A3"] = "Records"
ws["B3"] = "COUNT(<#SALES.*>)"
ws["A4"] = "Names are not summed"
ws["B4"] = "SUM(<#SALES.NAME>)"
ws["A5"] = "Total: SUM(<#SALES.AMOUNT>) in COUNT(<#SALES.*>) sales"
ws["A6"] = "Current id"
ws["B6"] = "<#SALES.ID>"
ws["A7"] = "Empty count"
ws["B7"] = "COUNT(<#NONE.*>)"
ws["A8"] = "Empty sum"
ws["B8"] = "SUM(<#NONE.QTY>)"
ws["B1"].number_format = "#,##0.00"
wb.save(sys.argv[1])
