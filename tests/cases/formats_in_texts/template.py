# Values formatted where their tags stand: field and custom tags with :format(CODE) inside
# texts (the value shown under the code, as text) and alone in a cell (the typed value
# with the code as the cell's number format).
import sys
import openpyxl

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Invoice"
ws["A1"] = "Invoice <#INV.NO:format(00000)> of <#INV.DAY:format(d mmmm yyyy)>"
ws["A2"] = "Total: <#INV.TOTAL:format(#,##0.00)> EUR"
ws["A3"] = '<#INV.TOTAL:format(#,##0.00" EUR")>'
ws["A4"] = "<#INV.DAY:format(yyyy-mm-dd)>"
ws["A5"] = 'Balance: <#INV.BALANCE:format(#,##0.00;(#,##0.00);"nil")>'
ws["A6"] = 'Zero: <#INV.ZERO:format(#,##0.00;(#,##0.00);"nil")>'
ws["A7"] = "Paid <#INV.PAIDAT:format(dd.mm.yyyy hh:mm)>"
ws["A8"] = "Due <#DUE:format(dd.mm.yyyy)> at <#RATE:format(0.0%)> a month"
ws["A9"] = "<#RATE:format(0.00%)>"
ws["A10"] = 'Note: <#INV.NOTE:format("["@"]")>'
ws["A11"] = "Nothing: [<#INV.NONE:format(0.00)>]"
ws["A12"] = "In red: <#INV.BALANCE:format([Red]#,##0.0)>"
ws["A13"] = "-<#INV.TOTAL:format(0)>"
ws["A14"] = "<#INV.TOTAL:format(0.00)> "
ws["A15"] = "<#INV.TOTAL:format(0)> = <#INV.TOTAL>"
ws["A16"] = "<#INV.NONE:format(0.00)>"
wb.save(sys.argv[1])
