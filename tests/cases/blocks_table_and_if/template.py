# A block per project holding an %IF on the project's own field and a table of the
# project's tasks with a total of their hours.
import sys
import openpyxl

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Projects"
ws["A1"] = "<#each:PROJECTS>"
ws["A2"] = "Project <#PROJECTS.NAME>"
ws["A3"] = "%IF <#PROJECTS.LATE>"
ws["A4"] = "late: report by Friday"
ws["A5"] = "%ELSE"
ws["A6"] = "on time"
ws["A7"] = "%ENDIF"
ws["A8"] = "<#table:TASKS>FILTER=PROJECT=<#PROJECTS.ID>"
ws["A9"] = "TASK"
ws["B9"] = "HOURS"
ws["A10"] = "Hours"
ws["C10"] = "=SUM(B9:B9)"
ws["A11"] = "<#/each>"
ws["A12"] = "All hours"
ws["C12"] = "=SUM(C10:C10)"
wb.save(sys.argv[1])
