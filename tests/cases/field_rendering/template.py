# Field tags whose texts look like formulas, numbers, Booleans or dates: the report keeps
# them as the texts they are; numbers, Booleans and dates of their own kinds keep their
# types; a value that holds its own tag; a custom value that is a formula.
import sys
import openpyxl

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
ws["A1"] = "<#DATA.S1>"
ws["A2"] = "<#DATA.S2>"
ws["A3"] = "<#DATA.S3>"
ws["A4"] = "<#DATA.S4>"
ws["A5"] = "<#DATA.S5>"
ws["A6"] = "<#DATA.S6>"
ws["A7"] = "Sum: <#DATA.S1>"
ws["A8"] = "<#DATA.S1> is text"
ws["A9"] = "<#DATA.SELF>"
ws["B1"] = "<#DATA.N>"
ws["B2"] = "<#DATA.F>"
ws["B3"] = "<#DATA.B>"
ws["B4"] = "<#DATA.D>"
ws["B4"].number_format = "yyyy-mm-dd"
ws["B5"] = "<#DATA.M>"
ws["B6"] = "[<#DATA.E>]"
ws["B7"] = "<#AUTHOR>"
wb.save(sys.argv[1])
