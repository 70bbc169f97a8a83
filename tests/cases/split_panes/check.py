# The panes are frozen at C3 in the file, as another reader sees it.
import sys
import openpyxl

wb = openpyxl.load_workbook(sys.argv[1])
split, plain = wb["Split"], wb["Plain"]
problems = []
if split.freeze_panes != "C3":
    problems.append("Split freezes at %r" % split.freeze_panes)
if split["C3"].value != "Amounts ":
    problems.append("C3 holds %r" % split["C3"].value)
if plain.freeze_panes is not None:
    problems.append("Plain freezes at %r" % plain.freeze_panes)
if plain["A1"].value != "":
    if plain["A1"].value is not None:
        problems.append("Plain A1 holds %r" % plain["A1"].value)
print("\n".join(problems))
sys.exit(1 if problems else 0)
