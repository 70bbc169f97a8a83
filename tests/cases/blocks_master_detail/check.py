# The report as openpyxl reads it: the orders in their rows, each line's formula on its
# own row, each total over its order's lines, the grand total over the order totals, and
# a manual page break above the second and third order.
import sys
import openpyxl

ws = openpyxl.load_workbook(sys.argv[1])["Orders"]
expect = {"A2": "Order 1001 for Smith & Co", "A3": "Bolts", "D3": "=B3*C3", "A4": "Pins",
          "D4": "=B4*C4", "E5": "=SUM(D3:D4)", "A6": "Order 1002 for Jones", "A7": None,
          "E8": "=SUM(D7:D7)", "A9": "Order 1003 for O'Brien", "D12": "=B12*C12",
          "E13": "=SUM(D10:D12)", "A14": "All orders", "E14": "=SUM(E5:E13)", "A15": "end"}
failed = False
for ref, value in expect.items():
    if ws[ref].value != value:
        print("%s: %r, expected %r" % (ref, ws[ref].value, value))
        failed = True
breaks = sorted(b.id for b in ws.row_breaks.brk)
if breaks != [5, 8]:
    print("page breaks above rows", [b + 1 for b in breaks], "expected 6 and 9")
    failed = True
sys.exit(1 if failed else 0)
