# The split tag in C3 with a caption; a second split tag stays as text; a custom tag.
import sys
import openpyxl

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Split"
ws["A1"] = "Report for <#NAME>"
ws["C3"] = "Amounts <#split>"
ws["D5"] = "<#SPLIT>"
wb.create_sheet("Plain")["A1"] = "<#SPLIT"
wb.save(sys.argv[1])
