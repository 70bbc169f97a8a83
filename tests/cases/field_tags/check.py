# The report as openpyxl reads it: numbers, dates and Booleans kept their types.
import datetime
import sys
import openpyxl

ws = openpyxl.load_workbook(sys.argv[1])["Order"]
expect = {
    "A1": "Order 1017 for Smith & Co",
    "A2": 1017,
    "B2": 1234.5,
    "C2": 19.99,
    "E2": True,
    "F2": "first line\nsecond line",
    "G2": "ORDER.MISSING",
    "A7": "Loop <#AGAIN> again end",
}
failed = False
for ref, value in expect.items():
    if ws[ref].value != value:
        print("%s: %r, expected %r" % (ref, ws[ref].value, value))
        failed = True
if ws["D2"].value != datetime.datetime(2024, 3, 5):
    print("D2: %r is not the date 2024-03-05" % (ws["D2"].value,))
    failed = True
if ws["B2"].number_format != "0.00":
    print("B2 lost its format: %r" % ws["B2"].number_format)
    failed = True
sys.exit(1 if failed else 0)
