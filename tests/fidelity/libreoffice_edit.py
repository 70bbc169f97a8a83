"""Makes by hand, in LibreOffice, the edit a table fill makes: the reference report.

python3 libreoffice_edit.py TEMPLATE.xlsx ORDERS.csv OUT.xlsx PROFILE_DIR

On sheet Report the tag row 3 (its table spans columns B:G) is deleted, so
the template row becomes row 3; for N records N-1 rows are inserted under it and
the template row is copied onto them, with LibreOffice's "expand references" on, as an
author would do it; then the field cells get the records' values. With no records the
field cells of the template row are emptied. Runs under Debian's python3 with python3-uno.
"""
import csv
import os
import subprocess
import sys
import time

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.table import CellRangeAddress, CellAddress

template, orders_csv, out, profile = sys.argv[1:5]
FIELD_COLUMNS = {"NO": 1, "NAME": 2, "QTY": 4, "PRICE": 5}  # B, C, E, F
FIRST_COL, LAST_COL, TAG_ROW = 1, 6, 2                       # B..G, row 3 (0-based)

os.makedirs(os.path.join(profile, "user"), exist_ok=True)
with open(os.path.join(profile, "user", "registrymodifications.xcu"), "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<oor:items xmlns:oor="http://openoffice.org/2001/registry" '
            'xmlns:xs="http://www.w3.org/2001/XMLSchema" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n'
            '<item oor:path="/org.openoffice.Office.Calc/Input"><prop oor:name="ExpandReferences" '
            'oor:op="fuse"><value>true</value></prop></item>\n'
            '<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" '
            'oor:op="fuse"><value>0</value></prop></item>\n'
            '</oor:items>\n')

pipe = "tabulon_fidelity_%d" % os.getpid()
office = subprocess.Popen(
    ["soffice", "-env:UserInstallation=file://" + os.path.abspath(profile), "--headless",
     "--invisible", "--norestore", "--accept=pipe,name=%s;urp;" % pipe],
    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    resolver = uno.getComponentContext().ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", uno.getComponentContext())
    for _ in range(300):
        try:
            context = resolver.resolve(
                "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            break
        except Exception:
            time.sleep(0.1)
    else:
        sys.exit("LibreOffice did not answer")
    desktop = context.ServiceManager.createInstanceWithContext(
        "com.sun.star.frame.Desktop", context)

    def prop(name, value):
        p = PropertyValue()
        p.Name, p.Value = name, value
        return p

    context.ServiceManager.createInstanceWithContext(
        "com.sun.star.sheet.GlobalSheetSettings", context).ExpandReferences = True
    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(template)),
                                       "_blank", 0, (prop("Hidden", True),))
    sheet = doc.Sheets.getByName("Report")

    def area(row0, row1):
        a = CellRangeAddress()
        a.Sheet, a.StartColumn, a.EndColumn, a.StartRow, a.EndRow = 0, FIRST_COL, LAST_COL, row0, row1
        return a

    with open(orders_csv, newline="", encoding="utf-8") as f:
        records = list(csv.DictReader(f))
    # Nothing of the sheet stands outside the table's columns in the rows it moves, so the
    # author deletes and inserts whole rows, and the rows' heights, breaks and hidden
    # state go with their cells.
    sheet.Rows.removeByIndex(TAG_ROW, 1)
    first = TAG_ROW
    if len(records) > 1:
        sheet.Rows.insertByIndex(first + 1, len(records) - 1)
        for i in range(1, len(records)):
            target = CellAddress()
            target.Sheet, target.Column, target.Row = 0, FIRST_COL, first + i
            sheet.copyRange(target, area(first, first))
    for column in FIELD_COLUMNS.values():
        if not records:
            sheet.getCellByPosition(column, first).setString("")
    for i, record in enumerate(records):
        for name, column in FIELD_COLUMNS.items():
            name_key = next(k for k in record if k.split(":")[0] == name)
            value, cell = record[name_key], sheet.getCellByPosition(column, first + i)
            if value == "":
                cell.setString("")
            elif ":" in name_key and name_key.split(":")[1] in ("integer", "float"):
                cell.setValue(float(value))
            else:
                cell.setString(value)
    for i in range(len(records)):
        row = first + i + 1
        sheet.getCellByPosition(LAST_COL, first + i).setFormula("=E%d*F%d" % (row, row))
    # LibreOffice widens a range for rows inserted below it only when it spans two rows or
    # more; the author widens the one-row ranges that ended on the template row by hand.
    if len(records) > 1:
        last = first + len(records)
        sheet.getCellByPosition(LAST_COL, last).setFormula("=SUM(G3:G%d)" % last)
        summary = doc.Sheets.getByName("Summary")
        summary.getCellByPosition(1, 0).setFormula("=MAX($Report.$G$3:$G$%d)" % last)
        cell = summary.getCellByPosition(1, 0)
        rules = cell.ConditionalFormat
        rules.getByIndex(0).setFormula1("B1>=MAX($Report.$G$3:$G$%d)" % last)
        cell.ConditionalFormat = rules
    doc.calculateAll()
    doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(out)),
                   (prop("FilterName", "Calc MS Excel 2007 XML"),))
    doc.close(True)
finally:
    try:
        desktop.terminate()
    except Exception:
        pass
    try:
        office.wait(timeout=20)
    except subprocess.TimeoutExpired:
        office.kill()
