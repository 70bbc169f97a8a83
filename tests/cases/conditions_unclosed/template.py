# Conditional blocks whose markers are missing: no %ELSE, no %ENDIF, a lone %ENDIF, and
# a merged caption beside them; the report must still open cleanly.
import sys
import openpyxl

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Open"
ws["A1"] = "Caption"
ws.merge_cells("A1:C1")
ws["B3"] = "%IF 1 %THEN"
ws["B4"] = "kept then"
ws["B5"] = "%ENDIF"
ws["D3"] = "%IF 0 %THEN"
ws["D4"] = "then stays"
ws["D5"] = "%ELSE"
ws["D6"] = "else stays"
ws["A8"] = "%IF 1"
ws["A9"] = "row 9 stays"
ws["A10"] = "last"
wb.save(sys.argv[1])
