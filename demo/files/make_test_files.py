#!/usr/bin/python3
"""Makes the two files the demo expects beside itself: test.DBF (with its memo file
test.DBT), a dBASE III table in code page 1252, and test.xls, a report template that uses
every kind of tag. The template is built as .xlsx (cells with openpyxl, the DATAPOOL text
box added as the test fixtures add theirs) and converted to .xls by LibreOffice, so the
.xls comes from an independent writer.

    make_test_files.py OUTDIR [--xlsx-only]
"""
import datetime
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "fixtures", "report"))
from make_fixtures import add_text_boxes  # noqa: E402

RECORDS = [
    # ID1, NAME, CITY, BORN, ACTIVE, AMOUNT, NOTES
    (1, "Anna Müller", "Zürich", datetime.date(1981, 3, 14), True, 1250.50, "Prefers e-mail.\nCalls on Mondays."),
    (2, "Bruno Café", "Genève", datetime.date(1975, 11, 2), False, 310.00, "Account closed in 2019."),
    (3, "Chloé Durand", "Paris", datetime.date(1990, 6, 30), True, 87.25, ""),
    (4, "Dag Østby", "Oslo", datetime.date(1968, 1, 9), True, 4020.00, "Key customer."),
    (5, "Eva Nováková", "Brno", datetime.date(1999, 12, 31), False, 0.0, ""),
    (6, "Frans de Wit", "Utrecht", datetime.date(1985, 7, 7), True, 615.75, "Invoice by post."),
    (7, "Greta Åström", "Malmö", datetime.date(1972, 4, 18), True, 1999.99, ""),
    (8, "Hugo Peña", "Sevilla", datetime.date(2001, 9, 21), False, 42.00, "New in 2024."),
    (9, "Inès Faure", "Lyon", datetime.date(1964, 2, 29), True, 733.10, ""),
    (10, "Jörg Weiß", "Köln", datetime.date(1979, 10, 5), True, 120.00, "Wants the report in PDF."),
    (11, "Katrín Jónsdóttir", "Reykjavík", datetime.date(1993, 5, 16), False, 560.40, ""),
    (12, "Luís Conceição", "Porto", datetime.date(1988, 8, 8), True, 2875.00, "Pays in advance."),
]

FIELDS = [  # name, type, length, decimals
    ("ID1", b"N", 4, 0),
    ("NAME", b"C", 24, 0),
    ("CITY", b"C", 16, 0),
    ("BORN", b"D", 8, 0),
    ("ACTIVE", b"L", 1, 0),
    ("AMOUNT", b"N", 10, 2),
    ("NOTES", b"M", 10, 0),
]


def write_dbf(folder):
    """dBASE III with a .DBT memo file; language driver 0x03 (Windows ANSI, code page 1252)."""
    memo_blocks = [b""]  # block 0 is the header
    memo_refs = []
    for rec in RECORDS:
        text = rec[6]
        if not text:
            memo_refs.append(b" " * 10)
            continue
        data = text.replace("\n", "\r\n").encode("cp1252") + b"\x1a\x1a"
        first = len(memo_blocks)
        while data:
            memo_blocks.append(data[:512].ljust(512, b"\x00"))
            data = data[512:]
        memo_refs.append(str(first).rjust(10).encode("ascii"))
    header_len = 32 + 32 * len(FIELDS) + 1
    record_len = 1 + sum(f[2] for f in FIELDS)
    today = datetime.date.today()
    out = bytearray()
    out += struct.pack("<BBBBIHH20x", 0x83, today.year - 1900, today.month, today.day,
                       len(RECORDS), header_len, record_len)
    out[29] = 0x03
    for name, ftype, length, dec in FIELDS:
        out += struct.pack("<11sc4xBB14x", name.encode("ascii"), ftype, length, dec)
    out += b"\x0d"
    for rec, memo in zip(RECORDS, memo_refs):
        row = bytearray(b" ")
        row += str(rec[0]).rjust(4).encode("ascii")
        row += rec[1].encode("cp1252").ljust(24)
        row += rec[2].encode("cp1252").ljust(16)
        row += rec[3].strftime("%Y%m%d").encode("ascii")
        row += b"T" if rec[4] else b"F"
        row += ("%.2f" % rec[5]).rjust(10).encode("ascii")
        row += memo
        assert len(row) == record_len
        out += row
    out += b"\x1a"
    with open(os.path.join(folder, "test.DBF"), "wb") as f:
        f.write(out)
    memo = bytearray(struct.pack("<I", len(memo_blocks)).ljust(512, b"\x00"))
    for block in memo_blocks[1:]:
        memo += block
    with open(os.path.join(folder, "test.DBT"), "wb") as f:
        f.write(memo)


POOL = ("<DS:Q1>SELECT COUNT(*) AS N, SUM(AMOUNT) AS TOTAL FROM test WHERE ACTIVE = 1</DS>")

def write_template_xlsx(path):
    from openpyxl import Workbook
    from openpyxl.styles import Font

    wb = Workbook()
    ws = wb.active
    ws.title = "Report"
    bold = Font(bold=True)
    ws["A1"] = "Tabulon demo report"
    ws["A1"].font = Font(bold=True, size=14)
    ws["D1"] = "<#s>"
    ws["A2"], ws["B2"] = "Date:", "<#NOWDATE>"
    ws["A3"], ws["B3"] = "Time:", "<#NOWTIME>"
    ws["A4"], ws["B4"] = "Records in T1:", "COUNT(<#T1.*>)"
    ws["C4"], ws["D4"] = "Sum of AMOUNT:", "SUM(<#T1.AMOUNT>)"
    ws["A5"], ws["B5"] = "Query Q1, active:", "<#Q1.N>"
    ws["C5"], ws["D5"] = "their total:", "<#Q1.TOTAL>"
    ws["A6"] = "%IF <#condition1>"
    ws["A7"] = "condition1 is on: this row is kept."
    ws["A8"] = "%ELSE"
    ws["A9"] = "condition1 is off."
    ws["A10"] = "%ENDIF"
    headers = ["ID", "Name", "City", "Born", "Active", "Amount", "Notes"]
    for i, h in enumerate(headers):
        c = ws.cell(row=11, column=1 + i, value=h)
        c.font = bold
    ws["A12"] = "<#table:T1>"
    ws["B12"] = "<#SPLIT>"
    for i, name in enumerate(["ID1", "NAME", "CITY", "BORN", "ACTIVE", "AMOUNT", "NOTES"]):
        ws.cell(row=13, column=1 + i, value=name)
    ws["D13"].number_format = "yyyy-mm-dd"
    ws["F13"].number_format = "#,##0.00"
    ws["E14"], ws["F14"] = "Total", "=SUM(F13:F13)"
    ws["E14"].font = bold
    ws["F14"].number_format = "#,##0.00"
    ws["A16"] = "<#this tag is removed by the tag handler>"
    for col, width in zip("ABCDEFG", (8, 22, 14, 12, 8, 12, 30)):
        ws.column_dimensions[col].width = width
    wb.save(path)

    # openpyxl writes no text boxes; the fixtures' helper adds the DATAPOOL box.
    add_text_boxes(path, {1: [("DATAPOOL", POOL)]})


def convert_to_xls(xlsx, outdir):
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        sys.exit("make_test_files: LibreOffice (soffice) is needed to write test.xls")
    with tempfile.TemporaryDirectory() as profile, tempfile.TemporaryDirectory() as work:
        subprocess.run([soffice, "-env:UserInstallation=file://" + profile, "--headless",
                        "--convert-to", "xls:MS Excel 97", "--outdir", work, xlsx],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
        produced = os.path.join(work, os.path.splitext(os.path.basename(xlsx))[0] + ".xls")
        shutil.move(produced, os.path.join(outdir, "test.xls"))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    write_dbf(outdir)
    xlsx = os.path.join(outdir, "test.xlsx")
    write_template_xlsx(xlsx)
    if "--xlsx-only" not in sys.argv:
        convert_to_xls(xlsx, outdir)
        os.remove(xlsx)


if __name__ == "__main__":
    main()
