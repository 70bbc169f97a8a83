# The copies as openpyxl reads them: names made valid, and on each copy its own chart,
# print titles, local name, conditional format and validation, grown over its lines.
import sys
import openpyxl

wb = openpyxl.load_workbook(sys.argv[1])
names = ["Overview", "Invoice Smith & Co_ East_West", "Invoice Jones", "Invoice Jones (2)",
         "Invoice Brown _old_", "Invoice The Very Long Customer "]
failed = wb.sheetnames != names
if failed:
    print("sheets: %r" % wb.sheetnames)
last = {names[1]: 6, names[2]: 5, names[3]: 7, names[4]: 5, names[5]: 5}
local = {}
for name in wb.defined_names.definedName:
    local[(name.name, name.localSheetId)] = name.attr_text
for index, sheet in enumerate(names[1:], start=1):
    ws = wb[sheet]
    quoted = "'" + sheet + "'"
    checks = {
        "print titles": (ws.print_title_rows, "4:4"),
        "width of A": (ws.column_dimensions["A"].width, 24),
        "height of 1": (ws.row_dimensions[1].height, 24),
        "conditional format": ([str(c.sqref) for c in ws.conditional_formatting],
                               ["D5" if last[sheet] == 5 else "D5:D%d" % last[sheet]]),
        "validation": ([str(d.sqref) for d in ws.data_validations.dataValidation],
                       ["B5" if last[sheet] == 5 else "B5:B%d" % last[sheet]]),
        "charts": (len(ws._charts), 1),
        "local name": (local.get(("Lines", index)),
                       quoted + "!$A$5:$D$%d" % last[sheet]),
    }
    for what, (got, want) in checks.items():
        if got != want:
            print("%s: %s is %r, expected %r" % (sheet, what, got, want))
            failed = True
    if ws._charts:
        refs = [s.val.numRef.f for s in ws._charts[0].series]
        want = [quoted + ("!$D$5" if last[sheet] == 5 else "!$D$5:$D$%d" % last[sheet])]
        if refs != want:
            print("%s: chart series %r, expected %r" % (sheet, refs, want))
            failed = True
if wb["Overview"]["B1"].value != "='Invoice Smith & Co_ East_West'!D7":
    print("Overview!B1: %r" % wb["Overview"]["B1"].value)
    failed = True
sys.exit(1 if failed else 0)
